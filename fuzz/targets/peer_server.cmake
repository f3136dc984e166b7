tw_add_fuzz_target(peer_server DEPS tw_peer)
