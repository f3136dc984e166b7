tw_add_fuzz_target(local_paths DEPS tw_peer tw_cloud)
