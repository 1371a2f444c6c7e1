# The crash report body is read with protobuf-c; its C code is generated
# from zkcrash_report.proto at build time.
find_program(ZK_PROTOC_C protoc-c REQUIRED)
pkg_check_modules(ZK_PROTOBUF_C REQUIRED IMPORTED_TARGET libprotobuf-c)

set(zk_report_proto_dir ${CMAKE_CURRENT_LIST_DIR})
set(zk_report_gen_dir ${CMAKE_BINARY_DIR}/generated/crashreporter/report)
file(MAKE_DIRECTORY ${zk_report_gen_dir})
add_custom_command(
  OUTPUT ${zk_report_gen_dir}/zkcrash_report.pb-c.c ${zk_report_gen_dir}/zkcrash_report.pb-c.h
  COMMAND ${ZK_PROTOC_C} --proto_path=${zk_report_proto_dir} --c_out=${zk_report_gen_dir}
          ${zk_report_proto_dir}/zkcrash_report.proto
  DEPENDS ${zk_report_proto_dir}/zkcrash_report.proto
  COMMENT "Generating the crash report message code"
  VERBATIM)
target_sources(${ZK_TARGET} PRIVATE ${zk_report_gen_dir}/zkcrash_report.pb-c.c)
# Generated code compiles without the project's warning set.
set_source_files_properties(${zk_report_gen_dir}/zkcrash_report.pb-c.c
  PROPERTIES COMPILE_OPTIONS "-w")
target_link_libraries(${ZK_TARGET} PUBLIC PkgConfig::ZK_PROTOBUF_C)

# The tool that made the committed fixture report (not built by default):
#   cmake --build <build> --target zk_report_fixture
add_executable(zk_report_fixture EXCLUDE_FROM_ALL ${zk_report_proto_dir}/tools/make_fixture_report.cpp)
target_link_libraries(zk_report_fixture PRIVATE ${ZK_TARGET})
