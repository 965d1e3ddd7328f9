// sar.h: what the packets room needs of the segmentation and reassembly
// buffers (sar.cpp). A segment packet refers to a SarSeg: the bit ranges of
// originals it carries, shared by the segment and its copies.
#pragma once

namespace simk {

struct SarSeg;

// Borrows seg: one more packet refers to it (a copy of a segment). Returns seg.
SarSeg *sar_seg_share(SarSeg *seg);
// A packet that referred to seg is destroyed; the last reference gives the
// originals' bits back (an original no longer referred to is destroyed).
void sar_seg_release(SarSeg *seg);

}  // namespace simk
