tw_add_fuzz_target(peer_xml DEPS tw_peer)
