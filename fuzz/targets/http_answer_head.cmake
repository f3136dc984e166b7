tw_add_fuzz_target(http_answer_head DEPS tw_rt)
