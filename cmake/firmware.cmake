# The firmware programs: the shared Core modules compiled once per program
# (each program's own program_config.h picks its settings), plus the
# program's own main, hmi and controller.

set(MOTOR_CORE_SOURCES
  Core/Src/motor.cpp
  Core/Src/OLED.cpp
  Core/Src/OLED_fonts.cpp
  Core/Src/gpio.cpp
  Core/Src/tim.cpp
  Core/Src/adc.cpp
  Core/Src/dac.cpp
  Core/Src/i2c.cpp
  Core/Src/usart.cpp
  Core/Src/stm32f4xx_it.cpp
  Core/Src/stm32f4xx_hal_msp.cpp
  Core/Src/system_clock.cpp)
# Brought up by motor_openloop only.
set(MOTOR_CORE_SD_USB_SOURCES
  Core/Src/dma.cpp
  Core/Src/sdio.cpp
  Core/Src/usb_otg.cpp)

# Flags for code that runs on the board (and unchanged on the twin).
set(MOTOR_FIRMWARE_FLAGS -fno-exceptions -fno-rtti)

function(add_motor_program name)
  set(srcs ${MOTOR_CORE_SOURCES} ${name}/main.cpp ${name}/hmi.cpp)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${name}/controller.cpp)
    list(APPEND srcs ${name}/controller.cpp)
  endif()
  if(name STREQUAL "motor_openloop")
    list(APPEND srcs ${MOTOR_CORE_SD_USB_SOURCES})
  endif()
  list(TRANSFORM srcs PREPEND ${CMAKE_SOURCE_DIR}/)

  # <name>_fw: the program's own objects, linked into the chip image or the twin.
  add_library(${name}_fw OBJECT ${srcs})
  target_include_directories(${name}_fw PUBLIC ${CMAKE_SOURCE_DIR}/Core/Inc ${CMAKE_SOURCE_DIR}/${name})
  target_link_libraries(${name}_fw PUBLIC platform_headers)
  target_compile_options(${name}_fw PRIVATE ${MOTOR_FIRMWARE_FLAGS})
  if(NOT MOTOR_TARGET_BUILD)
    # On the host the twin owns the process entry; the firmware's main runs
    # inside it under this name.
    set_source_files_properties(${CMAKE_SOURCE_DIR}/${name}/main.cpp
      TARGET_DIRECTORY ${name}_fw PROPERTIES COMPILE_DEFINITIONS "main=firmware_main")
  endif()

  if(MOTOR_TARGET_BUILD AND COMMAND add_chip_image)
    add_chip_image(${name})
  endif()
endfunction()
