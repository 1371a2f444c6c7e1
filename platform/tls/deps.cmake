# The TLS layer needs libssl on top of libcrypto.
target_link_libraries(${ZK_TARGET} PUBLIC OpenSSL::SSL)
