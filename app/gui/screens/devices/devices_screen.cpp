// The Devices tab: the account's devices with their removal, the one-time sign-in
// code and the Happ subscription link.

#include <imgui.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "gui/screens/account/tab_frame.hpp"
#include "gui/screens/devices/device_text.hpp"
#include "gui/screens/screen_parts.hpp"
#include "gui/shell/content.hpp"
#include "gui/shell/ui_scale.hpp"
#include "gui/text/paint_text.hpp"
#include "gui/text/text_layout.hpp"
#include "gui/theme/palette.hpp"
#include "gui/widgets/badges.hpp"
#include "gui/widgets/buttons.hpp"
#include "gui/widgets/image.hpp"
#include "gui/widgets/painters.hpp"
#include "gui/widgets/sense.hpp"
#include "gui/widgets/text_widgets.hpp"
#include "i18n/tr.hpp"

namespace quorvanet::gui {

namespace {

using qn::api::DeviceInfo;

// The click state together with the tag's left edge, from which the next tag or the row's text is
// placed further left.
struct TagResult {
  Response response;
  float left;
};

// A small pill-shaped text button ending at `right`, centred on `cy`.
TagResult device_tag(std::string_view id, const std::string& label, bool filled, float right,
                     float cy) {
  const float s = UI_SCALE;
  const Palette& p = current_palette();
  const TextSpec text = text_spec(label, Weight::SemiBold, 13, filled ? white : p.danger);
  // The label plus 12 scaled pixels on either side. The width has to be known first, because the
  // tag is placed from its right edge.
  const float width = text.layout_job().size.x + 24 * s;
  const float height = 30 * s;
  ImGui::SetCursorScreenPos({right - width, cy - height / 2});
  const Response tag = clickable(id, width, height);
  ImDrawList& list = *ImGui::GetWindowDrawList();
  const CornerRadii round = CornerRadii::all(15 * s);
  // A filled tag has a ground at rest and changes its colour under the pointer; a plain one gets a
  // ground only while hovered.
  if (filled) {
    fill_rect(list, tag.rect, tag.hovered ? p.danger_text : p.danger, round);
  } else if (tag.hovered) {
    fill_rect(list, tag.rect, p.danger_tint, round);
  }
  paint_text(list, text, {AnchorAlign::Center, AnchorAlign::Center}, tag.rect.center());
  return {tag, tag.rect.min.x};
}

// The clicks of one pass over the rows. device_row only reads the App and notes them here;
// device_list acts on them after the last row, so the rows of a frame are drawn from the same
// confirm_remove.
struct RowClicks {
  std::optional<std::int64_t> remove;
  bool cancel = false;
  std::optional<std::int64_t> confirm;
};

// Draws one row inside a given rectangle. The tags at the right come before the text, because
// their left edge decides how much width the title and the line under it may take.
void device_row(const App& app, const DeviceInfo& device, const Rect& row, bool last,
                RowClicks& clicks) {
  const float s = UI_SCALE;
  const Palette& p = current_palette();
  ImDrawList& list = *ImGui::GetWindowDrawList();
  const float cy = row.center().y;
  if (!last) {
    draw_line(list, {row.min.x + 14 * s, row.max.y - 0.5F}, {row.max.x - 14 * s, row.max.y - 0.5F},
              p.divider, 1);
  }
  const Rect tile{{row.min.x + 14 * s, cy - 18 * s}, {row.min.x + 50 * s, cy + 18 * s}};
  icon_tile(tile, device.active ? Tone::Accent : Tone::Neutral, "smartphone", 18 * s, 12 * s);

  const float right = row.max.x - 14 * s;
  float limit = right;
  // The current device gets no removal tag, so its text may run up to the right inset.
  if (!device.current) {
    // The tag ids are the same in every row; the device's id on the stack keeps their clicks
    // apart.
    ImGui::PushID(std::to_string(device.id).c_str());
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    if (app.devices.confirm_remove == device.id) {
      // Cancel takes the right edge where the Remove tag stood, and the confirming tag goes to its
      // left. A second click near that edge therefore cancels instead of removing the device.
      const TagResult cancel = device_tag("dev-cancel", tr_text(app, "cancel"), false, right, cy);
      const TagResult yes =
          device_tag("dev-yes", tr_text(app, "devices_remove"), true, cancel.left - 6 * s, cy);
      // Joined with the earlier value, so a row without a click does not wipe out one noted
      // before.
      clicks.cancel = clicks.cancel || cancel.response.clicked;
      if (yes.response.clicked) {
        clicks.confirm = device.id;
      }
      limit = yes.left;
    } else {
      const TagResult remove =
          device_tag("dev-rm", tr_text(app, "devices_remove"), false, right, cy);
      if (remove.response.clicked) {
        clicks.remove = device.id;
      }
      limit = remove.left;
    }
    // The tags moved the cursor; it goes back so that a row leaves the layout as it found it.
    ImGui::SetCursorScreenPos(cursor);
    ImGui::PopID();
  }

  const float x = tile.max.x + 12 * s;
  // The text stops 10 scaled pixels before the nearest tag, but keeps a width of at least 40 even
  // when long translated tags leave less.
  const float text_width = std::max(limit - 10 * s - x, 40 * s);
  TextSpec title =
      text_spec(device_title(app.lang, device), Weight::SemiBold, 14, p.text, text_width);
  title.single_line = true;
  TextSpec seen = text_spec(device_seen_line(app.lang, device), Weight::Regular, 12,
                            device.current ? p.accent : p.text_muted, text_width);
  seen.single_line = true;
  const float title_h = title.layout_job().size.y;
  const float seen_h = seen.layout_job().size.y;
  // Both lines are centred as one block: heights of 17 and 15 with the gap of 2 make 34, so the
  // block starts 17 above the middle.
  const float top = cy - (title_h + 2 + seen_h) / 2;
  paint_text(list, title, {AnchorAlign::Start, AnchorAlign::Start}, {x, top});
  paint_text(list, seen, {AnchorAlign::Start, AnchorAlign::Start}, {x, top + title_h + 2});
}

// Shows the count and one card with all rows. The card is sized from the number of devices before
// a row is drawn: 64 scaled pixels a row plus 4 above and 4 below, so three devices need 200.
void device_list(App& app, const qn::api::DevicesResponse& response, float width) {
  const float s = UI_SCALE;
  const Palette& p = current_palette();
  const auto& devices = response.devices;
  text_label(text_spec(
      i18n::format_args_i18n(i18n::tr(app.lang, "devices_count"), {std::to_string(devices.size())}),
      Weight::Bold, 15, p.text));
  gap(10);
  if (devices.empty()) {
    text_label(text_spec(tr_text(app, "devices_empty"), Weight::Regular, 13, p.text_faint));
    return;
  }
  const float n = static_cast<float>(devices.size());
  // Taken before the card and the tags move the cursor. It is the point right under the card,
  // where the layout goes on after the rows.
  const ImVec2 below{ImGui::GetCursorScreenPos().x,
                     ImGui::GetCursorScreenPos().y + (8 + 64 * n) * s};
  const Rect card = sense("devices-card", {width, (8 + 64 * n) * s}, Sense::Hover).rect;
  paint_card(*ImGui::GetWindowDrawList(), card, 16 * s);
  RowClicks clicks;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const float top = card.min.y + (4 + 64 * static_cast<float>(i)) * s;
    device_row(app, devices[i], {{card.min.x, top}, {card.max.x, top + 64 * s}},
               i + 1 == devices.size(), clicks);
  }
  ImGui::SetCursorScreenPos(below);
  // From here the App may change, as the rows are done. The effect of a click on the rows shows in
  // the next frame.
  if (clicks.remove) {
    app.ask_remove_device(*clicks.remove);
  }
  if (clicks.cancel) {
    app.cancel_device_removal();
  }
  if (clicks.confirm) {
    app.confirm_device_removal(*clicks.confirm);
  }
}

void devices_error(App& app, float width) {
  text_label(text_spec(tr_text(app, "devices_error"), Weight::Regular, 13,
                       current_palette().text_muted, width));
  gap(10);
  if (button(i18n::tr(app.lang, "devices_retry"), ButtonStyle::Secondary, ButtonSize::Small,
             "refresh-cw", false, true)
          .clicked) {
    app.reload_devices();
  }
}

// Draws the code in large spaced digits with the time left under it. The caller passes a remaining
// time it has already checked, so this card does not deal with an expired code.
void code_card(const App& app, WindowControl& window, const PairingCode& code,
               std::int64_t remaining, float width) {
  const float s = UI_SCALE;
  const Palette& p = current_palette();
  TextSpec digits = text_spec(code.code.code, Weight::Regular, 30, p.text);
  digits.family = Family::Mono700;
  digits.letter_spacing = 0.12F * digits.size;
  const TextSpec hint = text_spec(code_hint(app.lang, remaining), Weight::Regular, 12, p.text_muted,
                                  std::max(width - 32 * s, 10.0F));
  // Both texts are measured first, as the hint may wrap and the card's height depends on it.
  const float code_h = digits.layout_job().size.y;
  const float hint_h = hint.layout_job().size.y;
  const Rect card =
      sense("code-card", {width, 18 * s + code_h + 10 * s + hint_h + 18 * s}, Sense::Hover).rect;
  ImDrawList& list = *ImGui::GetWindowDrawList();
  paint_card(list, card, 16 * s);
  paint_text(list, digits, {AnchorAlign::Center, AnchorAlign::Start},
             {card.center().x, card.min.y + 18 * s});
  paint_text(list, hint, {AnchorAlign::Start, AnchorAlign::Start},
             {card.min.x + 16 * s, card.min.y + 18 * s + code_h + 10 * s});
  // The countdown moves on without input, twice a second.
  window.request_redraw_after(std::chrono::milliseconds(500));
}

// Chooses anew in each frame between the card and the button. The redraws that code_card asks for
// bring the time forward, so when the code runs out the button returns without any input.
void sign_in_code(App& app, WindowControl& window, float width) {
  const auto& code = app.devices.pairing_code;
  // An expired code may still be stored; it gives none here and is treated like a missing one.
  const auto remaining = code ? code_remaining(*code, app.now()) : std::nullopt;
  if (remaining) {
    code_card(app, window, *code, *remaining, width);
    return;
  }
  // The last argument turns false while a request is open, in step with the check in
  // request_pair_code that drops such clicks.
  if (button(i18n::tr(app.lang, "devices_show_code"), ButtonStyle::Primary, ButtonSize::Medium,
             "plus", true, !app.devices.code_requested)
          .clicked) {
    app.request_pair_code();
  }
}

// Shows a button until the link is there, then a card with the link and a copy button. Unlike the
// sign-in code, the link has no expiry here, so the card stays as long as the link is stored.
void happ_link(App& app, float width) {
  const float s = UI_SCALE;
  const Palette& p = current_palette();
  if (!app.devices.subscription_link) {
    if (button(i18n::tr(app.lang, "devices_happ_show"), ButtonStyle::Secondary, ButtonSize::Medium,
               std::nullopt, true, !app.devices.link_requested)
            .clicked) {
      app.request_happ_link();
    }
    return;
  }
  const std::string& link = *app.devices.subscription_link;
  const float inner = std::max(width - 32 * s, 10.0F);
  const TextSpec desc =
      text_spec(tr_text(app, "devices_happ_desc"), Weight::Regular, 12, p.text_muted, inner);
  TextSpec url = text_spec(link, Weight::Regular, 12, p.text_code, inner);
  url.family = Family::Mono400;
  const float desc_h = desc.layout_job().size.y;
  const float url_h = url.layout_job().size.y;
  // Top inset 16, heading 20 and gap 4 put the description at 40, the offset used below. After the
  // link come a gap of 12, the button of 38 and a bottom inset of 16. At scale 1, texts of 30 and
  // 15 make 40 + 30 + 10 + 15 + 66 = 161. A change to one part has to be made in both places.
  const float height = (16 + 20 + 4) * s + desc_h + 10 * s + url_h + (12 + 38 + 16) * s;
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const Rect card = sense("happ-card", {width, height}, Sense::Hover).rect;
  ImDrawList& list = *ImGui::GetWindowDrawList();
  paint_card(list, card, 16 * s);
  const float left = card.min.x + 16 * s;
  paint_text(list, text_spec("Happ", Weight::Bold, 15, p.text),
             {AnchorAlign::Start, AnchorAlign::Start}, {left, card.min.y + 16 * s});
  paint_text(list, desc, {AnchorAlign::Start, AnchorAlign::Start}, {left, card.min.y + 40 * s});
  const float url_top = card.min.y + 40 * s + desc_h + 10 * s;
  paint_text(list, url, {AnchorAlign::Start, AnchorAlign::Start}, {left, url_top});

  // The text above was painted without moving the cursor, so the button has to be put in its place
  // by hand.
  ImGui::SetCursorScreenPos({left, url_top + url_h + 12 * s});
  const Response copy = clickable("happ-copy", width - 32 * s, 38 * s);
  const CornerRadii round = CornerRadii::all(std::round(12 * s));
  fill_rect(list, copy.rect, copy.hovered ? p.fill_subtle : p.surface, round);
  stroke_rect_inside(list, copy.rect, p.border, round, 1.5F);
  const TextSpec label = text_spec(tr_text(app, "devices_copy"), Weight::SemiBold, 13.5F, p.text);
  // Icon, gap and label are centred as a group: a label 60 wide at scale 1 makes 84, so the icon
  // starts 42 left of the middle and the label 24 after it.
  const float group = 16 * s + 8 * s + label.layout_job().size.x;
  const float x = copy.rect.center().x - group / 2;
  const float cy = copy.rect.center().y;
  icon(list, "copy", {{x, cy - 8 * s}, {x + 16 * s, cy + 8 * s}}, p.text_secondary);
  paint_text(list, label, {AnchorAlign::Start, AnchorAlign::Center}, {x + 24 * s, cy});
  // Back to the left edge under the card; otherwise the next item would follow the button, which
  // is inset.
  ImGui::SetCursorScreenPos({start.x, card.max.y});
  if (copy.clicked) {
    ImGui::SetClipboardText(link.c_str());
    app.toast(i18n::tr(app.lang, "devices_copied"));
  }
}

// Stacks the parts of the tab from top to bottom. Only the device list depends on the loading
// state; the sign-in code and the link are shown while it loads and after it failed too.
void devices_body(App& app, WindowControl& window, float width) {
  const Palette& p = current_palette();
  TextSpec title = text_spec(tr_text(app, "devices_title"), Weight::ExtraBold, 26, p.text);
  title.letter_spacing = -0.02F * title.size;
  text_label(title);
  gap(16);
  if (const auto* loaded = loaded_value(app.devices.devices)) {
    device_list(app, *loaded, width);
  } else if (std::holds_alternative<loadable::Failed>(app.devices.devices)) {
    devices_error(app, width);
  } else {
    // The spinner is painted at a fixed point, so this block reserves the height that keeps the
    // texts below clear of it.
    const Rect block = sense("devices-loading", {width, 88 * UI_SCALE}, Sense::Hover).rect;
    const ImVec2 c = block.center();
    paint_spinner(*ImGui::GetWindowDrawList(), window, p.accent, c.x, c.y, 12, 2);
  }
  gap(26);
  text_label(text_spec(tr_text(app, "devices_add_title"), Weight::Bold, 15, p.text));
  gap(4);
  text_label(text_spec(tr_text(app, "devices_add_desc"), Weight::Regular, 13, p.text_muted, width));
  gap(14);
  sign_in_code(app, window, width);
  gap(12);
  happ_link(app, width);
}

}  // namespace

void show_devices_screen(App& app, WindowControl& window) {
  // The lambda captures nothing and takes the App and the window from the frame's arguments.
  tab_frame(app, window, [](const TabFrameArgs& args) {
    devices_body(args.app, args.window, tab_body_width(args));
  });
}

}  // namespace quorvanet::gui
