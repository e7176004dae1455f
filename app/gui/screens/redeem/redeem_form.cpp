#include "gui/screens/redeem/redeem_form.hpp"

#include <string>

#include "base/text.hpp"

namespace quorvanet::gui {

bool can_submit_redeem(const RedeemForm& form) {
  return !qn::trim_white_space(form.redeem_code).empty();
}

void App::submit_redeem_code() {
  const std::string_view code = qn::trim_white_space(redeem.redeem_code);
  if (code.empty() || redeem.redeem_submitting) {
    return;
  }
  redeem.redeem_submitting = true;
  redeem.redeem_error.reset();
  // Sent as typed: the service decides about case and separators.
  send(qn::backend::command::RedeemCode{std::string(code)});
}

}  // namespace quorvanet::gui
