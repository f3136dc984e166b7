tw_add_fuzz_target(peer_download DEPS tw_peer)
