/*
 * SupportTicket is the shared part: the list reply holds many, the detail reply holds one with its
 * messages, and the reply to a new ticket holds one alone. Its slug is the one required key of a
 * ticket, so a ticket without it fails whichever reply carries it. Other absent texts read as
 * empty strings.
 */
#pragma once

// Support tickets and their messages. No field takes null.

#include <string>
#include <vector>

#include "base/json/record.hpp"

namespace qn::api {

struct SupportTicket {
  // The JSON key differs from the member name, so a search for the key finds it in the table
  // alone.
  std::string reference;  // key "ref"
  std::string slug;
  std::string subject;
  std::string category;
  std::string status;
  // A text to show as it is; it is not parsed as a time here.
  std::string updated_label;

  friend bool operator==(const SupportTicket&, const SupportTicket&) = default;
  static constexpr auto json_record = json::record<SupportTicket>(
      "SupportTicket", json::defaulted("ref", &SupportTicket::reference),
      json::required("slug", &SupportTicket::slug),
      json::defaulted("subject", &SupportTicket::subject),
      json::defaulted("category", &SupportTicket::category),
      json::defaulted("status", &SupportTicket::status),
      json::defaulted("updated_label", &SupportTicket::updated_label));
};

// {} reads as a message with three empty texts. By the rule for the sender, an empty one counts as
// the support team.
struct SupportMessage {
  std::string sender;  // key "from": "user", or anything else for the support team
  std::string time_label;
  std::string text;

  friend bool operator==(const SupportMessage&, const SupportMessage&) = default;
  static constexpr auto json_record = json::record<SupportMessage>(
      "SupportMessage", json::defaulted("from", &SupportMessage::sender),
      json::defaulted("time_label", &SupportMessage::time_label),
      json::defaulted("text", &SupportMessage::text));
};

// An absent list reads as no tickets.
struct SupportTicketsResponse {
  std::vector<SupportTicket> tickets;

  friend bool operator==(const SupportTicketsResponse&, const SupportTicketsResponse&) = default;
  static constexpr auto json_record = json::record<SupportTicketsResponse>(
      "SupportTicketsResponse", json::defaulted("tickets", &SupportTicketsResponse::tickets));
};

// The ticket must be present, the messages need not be. {"ticket":{}} still fails, because the
// nested ticket lacks its slug.
struct TicketDetailResponse {
  SupportTicket ticket;
  std::vector<SupportMessage> messages;

  friend bool operator==(const TicketDetailResponse&, const TicketDetailResponse&) = default;
  static constexpr auto json_record = json::record<TicketDetailResponse>(
      "TicketDetailResponse", json::required("ticket", &TicketDetailResponse::ticket),
      json::defaulted("messages", &TicketDetailResponse::messages));
};

// Wraps the ticket under its own key, so the new slug is at hand right after creation.
struct CreateTicketResponse {
  SupportTicket ticket;

  friend bool operator==(const CreateTicketResponse&, const CreateTicketResponse&) = default;
  static constexpr auto json_record = json::record<CreateTicketResponse>(
      "CreateTicketResponse", json::required("ticket", &CreateTicketResponse::ticket));
};

}  // namespace qn::api
