/*
 * Defines the scale factor, which is 1 in each thread until that thread sets it.
 */
#include "gui/ui_scale.hpp"

namespace quorvanet::gui {

thread_local float UI_SCALE = 1.0F;

}  // namespace quorvanet::gui
