# The carver walks deflate streams (GZIP, compressed SWF, PSD image data) with
# libdeflate where they fit in memory and zlib's stream otherwise, and bzip2
# streams with libbz2, to find where they end.
find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
target_link_libraries(${ZK_TARGET} PUBLIC ZLIB::ZLIB BZip2::BZip2 PkgConfig::LIBDEFLATE)
