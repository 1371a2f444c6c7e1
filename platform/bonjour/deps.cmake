# Service publication talks to the Avahi daemon through its client library.
pkg_check_modules(ZK_AVAHI REQUIRED IMPORTED_TARGET avahi-client)
target_link_libraries(${ZK_TARGET} PUBLIC PkgConfig::ZK_AVAHI)
