# The gateway's fuzz targets: what reaches oxak7-gateway from the network (a
# write request, as MQTT `set` payload or as the page's request body; a
# Modbus TCP frame, read and answered from the register map) and
# from files (the configuration). They build the parts of the gateway's core
# they reach, and the shared data library below them, with the fuzzer's
# instrumentation; the rest of the gateway (threads, the line, MQTT, the
# page) is left out. Included by CMakeLists.txt of this folder.
find_path(OXAK7_TOMLPP_DIR toml++/toml.h REQUIRED)
find_package(nlohmann_json 3 REQUIRED)

set(gateway_core ${OXAK7_ROOT}/tools/gateway/core)
add_library(oxak7_fuzz_gateway_parts STATIC
  ${gateway_core}/config.cpp ${gateway_core}/config_outputs.cpp ${gateway_core}/config_stations.cpp
  ${gateway_core}/config_modbus_map.cpp ${gateway_core}/parser_guard.cpp ${gateway_core}/gate_codec.cpp ${gateway_core}/poll_plan.cpp
  ${gateway_core}/state_json.cpp ${gateway_core}/value_text.cpp ${gateway_core}/write_grammar.cpp
  # The loader checks that a port's name fits the driver.
  ${OXAK7_ROOT}/tools/hostkit/src/port_name_posix.cpp ${OXAK7_ROOT}/tools/hostkit/src/port_diagnosis_posix.cpp
  ${OXAK7_ROOT}/tools/hostkit/src/records.cpp)
target_include_directories(oxak7_fuzz_gateway_parts PUBLIC ${gateway_core} ${OXAK7_ROOT}/tools/hostkit/include ${OXAK7_ROOT}/include)
target_include_directories(oxak7_fuzz_gateway_parts SYSTEM PUBLIC ${OXAK7_TOMLPP_DIR})
target_compile_definitions(oxak7_fuzz_gateway_parts PUBLIC TOML_HEADER_ONLY=1)
# The shared data library as the fuzz build makes it (CMakeLists.txt of this folder).
target_link_libraries(oxak7_fuzz_gateway_parts PUBLIC oxak7_s5data_fuzz nlohmann_json::nlohmann_json)
target_compile_options(oxak7_fuzz_gateway_parts PRIVATE ${WARNINGS} -fsanitize=fuzzer-no-link ${FUZZ_FLAGS})

# The Modbus server's own part of a request: its reading and the register
# map (libmodbus, the sockets and the threads are left out).
set(gateway_modbus ${OXAK7_ROOT}/tools/gateway/outputs/modbus)
add_library(oxak7_fuzz_gateway_modbus STATIC ${gateway_modbus}/modbus_request.cpp ${gateway_modbus}/modbus_map.cpp
  ${gateway_core}/gate_codec.cpp ${gateway_core}/value_text.cpp)
target_include_directories(oxak7_fuzz_gateway_modbus PUBLIC ${gateway_modbus} ${gateway_core})
target_link_libraries(oxak7_fuzz_gateway_modbus PUBLIC oxak7_s5data_fuzz nlohmann_json::nlohmann_json)
target_compile_options(oxak7_fuzz_gateway_modbus PRIVATE ${WARNINGS} -fsanitize=fuzzer-no-link ${FUZZ_FLAGS})
add_executable(fuzz_modbus_request modbus_request_fuzz.cpp)
target_compile_options(fuzz_modbus_request PRIVATE ${WARNINGS} -fsanitize=fuzzer ${FUZZ_FLAGS})
target_link_options(fuzz_modbus_request PRIVATE -fsanitize=fuzzer)
target_link_libraries(fuzz_modbus_request PRIVATE oxak7_fuzz_gateway_modbus oxak7_base)
target_include_directories(fuzz_modbus_request PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${OXAK7_ROOT}/src)

foreach(target write_request config_file)
  add_executable(fuzz_${target} ${target}_fuzz.cpp)
  target_compile_options(fuzz_${target} PRIVATE ${WARNINGS} -fsanitize=fuzzer ${FUZZ_FLAGS})
  target_link_options(fuzz_${target} PRIVATE -fsanitize=fuzzer)
  # fuzz_platform.h's checks; the driver itself is not linked.
  target_link_libraries(fuzz_${target} PRIVATE oxak7_fuzz_gateway_parts oxak7_base)
  target_include_directories(fuzz_${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${OXAK7_ROOT}/src)
endforeach()
