# The two everyday commands: `make demo` and `make test`. Both install the
# Debian packages they need when missing.
PROGRAM ?= motor_pcontrol

.PHONY: demo test test-host test-asan test-target deps flash fuzz clean

demo:
	scripts/install-deps.sh host
	cmake --preset host
	cmake --build --preset host
	scripts/demo.sh

test: deps test-host test-asan test-target

deps:
	scripts/install-deps.sh all

test-host:
	cmake --preset host
	cmake --build --preset host
	ctest --preset host

test-asan:
	cmake --preset host-asan
	cmake --build --preset host-asan
	ctest --preset host-asan

test-target:
	cmake --preset target
	cmake --build --preset target
	ctest --preset target

# Every fuzz target for FUZZ_SECONDS each (libFuzzer, clang, ASan+UBSan).
FUZZ_SECONDS ?= 60
fuzz:
	scripts/install-deps.sh fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz.sh

# Writes the image into the board's flash through an ST-LINK probe.
flash:
	scripts/install-deps.sh target
	cmake --preset target
	cmake --build --preset target --target $(PROGRAM)
	scripts/flash.sh build/target/$(PROGRAM).elf

clean:
	rm -rf build out
