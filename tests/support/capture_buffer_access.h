// What tests may reach inside CaptureBuffer: the ring allocation of every buffer in the
// process, swapped for one that fails or counts.
#pragma once

#include "capture_buffer.h"

namespace pelmor {

struct CaptureBufferTestAccess {
  using Allocator = CaptureBuffer::RingAllocator;
  // Installs `replacement`; returns the allocation it replaced, to put back.
  static Allocator exchangeAllocator(Allocator replacement) {
    Allocator previous = CaptureBuffer::ringAllocator_;
    CaptureBuffer::ringAllocator_ = replacement;
    return previous;
  }
};

}  // namespace pelmor
