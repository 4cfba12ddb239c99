# The two everyday commands: `make demo` and `make test`. Both install the
# Debian packages they need when missing.
PROGRAM ?= motor_pcontrol

.PHONY: demo lab test test-host test-asan test-target test-web deps flash fuzz soak clean docs web serve site

# Builds only the tool the demo runs, so a first run ends as soon as it can.
demo:
	scripts/install-deps.sh host
	cmake --preset host
	cmake --build --preset host --target twin_motor_pcontrol
	scripts/demo.sh

# Every twin tool the lab sheets call (a host test fails when a sheet calls
# one that is not listed here).
LAB_TARGETS = twin_motor_openloop twin_motor_pcontrol twin_motor_gaintuning \
	gain_sweep ziegler_nichols plant_fit controller_trial

lab:
	scripts/install-deps.sh host
	cmake --preset host
	cmake --build --preset host --target $(LAB_TARGETS)

# The lab guide's figures, made by the twin with the commands the sheets show.
docs: lab
	docs/make-figures.sh

test: deps test-host test-asan test-target test-web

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

# The board in a web page: the twin as WebAssembly, a static site in build/web.
web:
	scripts/install-deps.sh web
	cmake --preset web
	cmake --build --preset web
	cd web && npm ci --no-audit --no-fund && node build.mjs

serve: web
	node web/serve.mjs build/web 8000

# The site as one archive to put on any static host: the page, the models
# with brotli and gzip copies, the lab guide as HTML.
site: web
	node web/site.mjs build/web
	tar -czf build/site.tar.gz -C build/web .
	@echo "build/site.tar.gz"

# The page in headless Chromium against the native twin tool (built by test-host).
test-web: web
	cmake --preset host
	cmake --build --preset host --target twin_motor_openloop twin_motor_pcontrol twin_motor_gaintuning \
	  ziegler_nichols gain_sweep plant_fit
	cd web && node --test --test-concurrency=1 test/page.test.mjs test/board.test.mjs test/site.test.mjs test/lab.test.mjs

# Each program 24 h of virtual time on the twin, checked all along (SOAK_HOURS to change).
SOAK_HOURS ?= 24
soak:
	scripts/install-deps.sh host
	SOAK_HOURS=$(SOAK_HOURS) scripts/soak.sh

# Writes the image into the board's flash through an ST-LINK probe.
flash:
	scripts/install-deps.sh target
	cmake --preset target
	cmake --build --preset target --target $(PROGRAM)
	scripts/flash.sh build/target/$(PROGRAM).elf

clean:
	rm -rf build out
