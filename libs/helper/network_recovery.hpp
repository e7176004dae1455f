#pragma once

// A tunnel side that starts after one that died with a tunnel up finds that run's
// host changes still in place, written down in its journal.

namespace qn::helper {

// Undoes the journal left in the default state directory, under the network state
// lock, which is let go as soon as that is done. Never fails: what goes wrong is
// logged and the caller goes on.
void restore_network_journal();

}  // namespace qn::helper
