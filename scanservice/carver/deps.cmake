# The carver walks deflate streams (GZIP, compressed SWF, PSD image data) with
# zlib and bzip2 streams with libbz2 to find where they end.
find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
target_link_libraries(${ZK_TARGET} PUBLIC ZLIB::ZLIB BZip2::BZip2)
