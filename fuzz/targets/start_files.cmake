tw_add_fuzz_target(start_files DEPS tw_peer tw_cloud)
