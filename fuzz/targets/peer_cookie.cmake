tw_add_fuzz_target(peer_cookie DEPS tw_peer)
