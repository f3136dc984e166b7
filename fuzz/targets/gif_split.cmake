tw_add_fuzz_target(gif_split DEPS tw_app)
