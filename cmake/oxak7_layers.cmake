# The driver's layers as targets, one per folder of src/, each compiled with
# only its own folder (and the folders of the layers it links) on the include
# path. The links run one way only, so a header of a higher layer is not even
# visible from a lower one:
#
#   entry -> service -> protocol -> serial -> platform_api
#         -> address                        -> base
#   (every layer may also use base; entry uses serial and platform_api too)
#
#   oxak7_base          the station's state: workspace, host log, handle field
#   oxak7_platform_api  the Win32 subset the serial layer is written against,
#                       the millisecond clock and the text-file access
#   oxak7_serial        serial port services
#   oxak7_protocol      frame primitives and the three transactions
#   oxak7_address       address syntax and the two parsers
#   oxak7_service       read and write services
#   oxak7_entry         OxaMain, the command table and the lifecycle commands
#   oxak7_core          all of the above in one archive, without a platform
#
# The compiled layers are object libraries, whose objects go only into what
# links them directly: the shipped library takes them all through
# oxak7_link_driver, programs take oxak7_core. The main build and the fuzz
# build both call these functions.

# Warning options of every target; -Werror while OXAK7_WERROR is on.
function(oxak7_warning_options out)
  set(options -Wall -Wextra -Wpedantic)
  if(OXAK7_WERROR)
    list(APPEND options -Werror)
  endif()
  set(${out} ${options} PARENT_SCOPE)
endfunction()

# One compiled layer: the sources of src/<layer>/, its folder on the include
# path of what links it, and the layers below it that it uses (`src` is the
# caller's).
function(oxak7_add_layer layer options)
  file(GLOB sources CONFIGURE_DEPENDS ${src}/${layer}/*.cpp)
  add_library(oxak7_${layer} OBJECT ${sources})
  target_include_directories(oxak7_${layer} PUBLIC ${src}/${layer})
  target_link_libraries(oxak7_${layer} PUBLIC ${ARGN})
  target_compile_options(oxak7_${layer} PRIVATE
    -fno-exceptions -fno-rtti -fvisibility=hidden -fvisibility-inlines-hidden ${options})
endfunction()

# oxak7_add_driver_layers(ROOT <source root> PLATFORM_HEADERS <folder>
#                         [COMPILE_OPTIONS <options>...])
# PLATFORM_HEADERS holds the platform_api.h the driver compiles against
# (src/platform/win32 or src/platform/win32_subset); COMPILE_OPTIONS are added
# to the driver's own sources.
function(oxak7_add_driver_layers)
  cmake_parse_arguments(arg "" "ROOT;PLATFORM_HEADERS" "COMPILE_OPTIONS" ${ARGN})
  set(src ${arg_ROOT}/src)

  add_library(oxak7_base INTERFACE)
  target_include_directories(oxak7_base INTERFACE ${src}/base ${arg_ROOT}/include)

  add_library(oxak7_platform_api INTERFACE)
  target_include_directories(oxak7_platform_api INTERFACE ${src}/platform ${arg_PLATFORM_HEADERS})

  # Each layer, then the layers it builds on.
  set(options ${arg_COMPILE_OPTIONS})
  oxak7_add_layer(serial "${options}" oxak7_platform_api oxak7_base)
  oxak7_add_layer(protocol "${options}" oxak7_serial oxak7_base)
  oxak7_add_layer(address "${options}" oxak7_base)
  oxak7_add_layer(service "${options}" oxak7_protocol oxak7_serial oxak7_platform_api oxak7_base)
  oxak7_add_layer(entry "${options}" oxak7_service oxak7_address oxak7_serial oxak7_platform_api oxak7_base)
  set(all oxak7_serial oxak7_protocol oxak7_address oxak7_service oxak7_entry)
  set_property(GLOBAL PROPERTY OXAK7_DRIVER_LAYERS ${all})

  # The whole driver as one archive, for the tests, benchmarks and fuzz
  # targets, which link it with a platform of their choice after it and may
  # name any of its headers by its layer's folder ("entry/ended_flag.h").
  add_library(oxak7_core STATIC)
  target_link_libraries(oxak7_core PUBLIC ${all})
  target_include_directories(oxak7_core INTERFACE ${src})
endfunction()

# The scripted platform of the tests and the fuzz targets, in the platform
# layer; files are read from the real file system, as the
# initialization-file tests need.
function(oxak7_add_fake_platform)
  cmake_parse_arguments(arg "" "ROOT" "" ${ARGN})
  set(platform ${arg_ROOT}/src/platform)
  add_library(oxak7_fake_platform STATIC ${platform}/fake/fake_platform.cpp ${platform}/posix/posix_text_file.cpp)
  target_include_directories(oxak7_fake_platform PUBLIC ${platform}/fake)
  target_link_libraries(oxak7_fake_platform PUBLIC oxak7_platform_api)
endfunction()

# Links the whole driver into `target`, on `platform` (oxak7_platform,
# oxak7_fake_platform): every layer's objects, so that a shared library keeps
# OxaMain although nothing in it calls OxaMain.
function(oxak7_link_driver target visibility platform)
  get_property(layers GLOBAL PROPERTY OXAK7_DRIVER_LAYERS)
  target_link_libraries(${target} ${visibility} ${layers} ${platform})
endfunction()
