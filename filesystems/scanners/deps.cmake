# The scanners hand their finds over as found-file records.
target_link_libraries(${ZK_TARGET} PUBLIC zk_scan)
