tw_add_fuzz_target(downsize_plan DEPS tw_app)
