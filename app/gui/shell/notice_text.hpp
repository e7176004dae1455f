#pragma once

// The toast text of a back-end notice in the UI language.

#include <string>

#include "backend/messages.hpp"
#include "entry/args.hpp"

namespace quorvanet::gui {

// The kind's translated text with its values filled in; a ready Text unchanged.
std::string notice_text(const qn::backend::ToastKind& kind, entry::Lang lang);

}  // namespace quorvanet::gui
