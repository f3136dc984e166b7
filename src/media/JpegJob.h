// What the JPEG decoder and transcoder share of their libjpeg set-up: library failures and
// damaged image data become an ImageError and a jump back to the caller, and compressed bytes
// come from a ByteSource in chunks. Internal to the media layer.
#pragma once

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
// clang-format on

#include <csetjmp>
#include <cstddef>

#include "media/ByteSource.h"
#include "media/ImageInfo.h"

namespace tw::media::jpeg {

constexpr size_t kInputChunk = 64 * 1024;

// The state a job's callbacks reach through the library's client_data. A job type derives
// from this and adds its own.
struct Job {
  jpeg_error_mgr err{};
  jpeg_source_mgr src{};
  std::jmp_buf jump{};
  ImageError error = ImageError::kCorrupt;
  ByteSource* input = nullptr;
  JOCTET in[kInputChunk];

  Job();
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
};

Job* jobOf(j_common_ptr cinfo);

// Ends the job with `error`: back to the caller's setjmp on `jump`.
[[noreturn]] void fail(j_common_ptr cinfo, ImageError error);

// Points `cinfo` at the job's error manager and at the job itself.
void attach(Job* job, j_common_ptr cinfo);

// Makes `input` the source of `cinfo`, which jpeg_create_decompress has set up.
void readFromInput(Job* job, j_decompress_ptr cinfo);

}  // namespace tw::media::jpeg
