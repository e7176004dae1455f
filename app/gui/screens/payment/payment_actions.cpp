// What the Payment screen's clicks do to the App.

#include <utility>

#include "backend/home_country.hpp"
#include "gui/shell/app.hpp"

namespace quorvanet::gui {

namespace cmd = qn::backend::command;

void App::choose_plan(std::string slug) {
  // The choice is frozen while a payment is pending, so the selection keeps matching the checkout
  // under way. Such a click is ignored without a message.
  if (!payment.pending_method) {
    payment.selected_plan = std::move(slug);
  }
}

void App::choose_payment_method(std::string id) {
  if (!payment.pending_method) {
    payment.selected_method = std::move(id);
  }
}

void App::start_checkout(std::string plan_slug, std::string method_id) {
  if (payment.pending_method) {
    return;
  }
  // Cleared before either route, so an earlier failure does not stay beside the new attempt.
  payment.payment_error.reset();
  // "web" is the entry visible_payment_methods adds when a plan offers nothing else; it is paid on
  // the website and needs no plan or region.
  if (method_id == "web") {
    send(cmd::PayOnWebsite{});
    return;
  }
  // An unknown region is sent as an empty string and does not stop the checkout.
  send(cmd::Checkout{std::move(plan_slug), std::move(method_id),
                     qn::backend::system_region(environment()).value_or("")});
}

void App::cancel_payment_wait() {
  // Without the link, reopen_payment_page does nothing.
  payment.checkout_link.reset();
  send(cmd::CancelPaymentWait{});
}

void App::reopen_payment_page() {
  if (payment.checkout_link) {
    open_url(*payment.checkout_link);
  }
}

void App::leave_payment() {
  // The wait is cancelled before Home opens, so it does not go on behind another screen.
  cancel_payment_wait();
  open_screen(screen::Home{});
}

}  // namespace quorvanet::gui
