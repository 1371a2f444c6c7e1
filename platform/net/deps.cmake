# The URL session moves its bytes with libcurl.
pkg_check_modules(ZK_CURL REQUIRED IMPORTED_TARGET libcurl)
target_link_libraries(${ZK_TARGET} PUBLIC PkgConfig::ZK_CURL)
