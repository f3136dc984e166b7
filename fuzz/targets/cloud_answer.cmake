tw_add_fuzz_target(cloud_answer DEPS tw_cloud)
