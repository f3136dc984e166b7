/*
 * Binds libjpeg's callbacks to a Job, which each of them finds again through client_data. Input is
 * pulled in chunks from the job's ByteSource; a library error, a warning that means damaged data
 * or an early end of input goes to fail(), which stores the ImageError and jumps. A caller runs
 * attach() before it creates the library object and readFromInput() after, with setjmp already
 * done on the job's jump.
 */
#include "media/JpegJob.h"

// clang-format off
#include <jerror.h>
// clang-format on

#include <cstdint>

namespace tw::media::jpeg {
namespace {

void onErrorExit(j_common_ptr cinfo) {
  const int code = cinfo->err->msg_code;
  // No backing store: the library's limit on its own memory was reached.
  fail(cinfo, code == JERR_NO_BACKING_STORE ? ImageError::kTooLarge
              : code == JERR_OUT_OF_MEMORY  ? ImageError::kOutOfMemory
                                            : ImageError::kCorrupt);
}

void onMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace output
  switch (cinfo->err->msg_code) {
    // These mean missing or damaged image data; the library would carry on and fill with grey.
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION:
      fail(cinfo, ImageError::kCorrupt);
    default:
      break;  // harmless: extraneous bytes, unknown JFIF revision and the like
  }
}

void onOutputMessage(j_common_ptr) {}

void initSource(j_decompress_ptr) {}
void termSource(j_decompress_ptr) {}

// Called when the buffer is used up. Nothing more to read means the data ended before the library
// was done; a short read is fine.
boolean fillInput(j_decompress_ptr cinfo) {
  const auto common = reinterpret_cast<j_common_ptr>(cinfo);
  Job* job = jobOf(common);
  const size_t n = job->input->read(job->in, sizeof job->in);
  if (n == 0) fail(common, ImageError::kCorrupt);
  job->src.next_input_byte = job->in;
  job->src.bytes_in_buffer = n;
  return TRUE;
}

// A skip may pass the end of the buffer: 70,000 with 65,536 bytes left drops those and skips 4,464
// in the source. The zero count makes the library call fillInput next.
void skipInput(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  const auto common = reinterpret_cast<j_common_ptr>(cinfo);
  Job* job = jobOf(common);
  const auto want = static_cast<uint64_t>(count);
  if (want <= job->src.bytes_in_buffer) {
    job->src.next_input_byte += want;
    job->src.bytes_in_buffer -= want;
    return;
  }
  const uint64_t rest = want - job->src.bytes_in_buffer;
  job->src.bytes_in_buffer = 0;
  if (!job->input->skip(rest)) fail(common, ImageError::kCorrupt);
}

}  // namespace

Job::Job() {
  // Fills in every handler, so the replacements must follow it.
  jpeg_std_error(&err);
  err.error_exit = onErrorExit;
  err.emit_message = onMessage;
  err.output_message = onOutputMessage;
}

Job* jobOf(j_common_ptr cinfo) { return static_cast<Job*>(cinfo->client_data); }

void fail(j_common_ptr cinfo, ImageError error) {
  Job* job = jobOf(cinfo);
  job->error = error;
  std::longjmp(job->jump, 1);
}

void attach(Job* job, j_common_ptr cinfo) {
  cinfo->err = &job->err;
  cinfo->client_data = job;
}

void readFromInput(Job* job, j_decompress_ptr cinfo) {
  job->src.init_source = initSource;
  job->src.fill_input_buffer = fillInput;
  job->src.skip_input_data = skipInput;
  job->src.resync_to_restart = jpeg_resync_to_restart;
  job->src.term_source = termSource;
  // Creating the decompressor zeroes the struct, so a source set earlier would be lost.
  cinfo->src = &job->src;
}

}  // namespace tw::media::jpeg
