#pragma once

// The tunnel side serves many flows at once, each on descriptors of its own.

namespace qn::helper {

// Raises the soft limit of open descriptors towards 10240, never above the hard
// limit and never down. Logs the change or why it failed; silent when nothing is
// to be done.
void raise_open_files_limit();

}  // namespace qn::helper
