# libblkid (file systems, partitions), libmount (mounts and their monitor),
# libudev (block-device events) for the disk sources.
pkg_check_modules(ZK_DISK_LIBS REQUIRED IMPORTED_TARGET blkid mount libudev)
target_link_libraries(${ZK_TARGET} PUBLIC PkgConfig::ZK_DISK_LIBS)
