#pragma once
// The open QVD file and everything the document commands keep of it.

namespace dravo {

// Filled in by the document commands; the slot only owns it so far.
struct OpenDocument {};

}  // namespace dravo
