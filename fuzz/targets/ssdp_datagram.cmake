tw_add_fuzz_target(ssdp_datagram DEPS tw_peer)
