tw_add_fuzz_target(image_decode DEPS tw_media)
