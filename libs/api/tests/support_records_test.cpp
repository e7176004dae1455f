/*
 * Checks the support ticket and message records against JSON texts, alone, nested in their
 * responses, and finally inside whole envelopes. The table rows each pair a text with a record or
 * an exact error, and testing::run applies them in order. The envelope test then shows that the
 * same field rules and error positions hold one level further down. A change to a field's order,
 * key or default shows up here as a different record or message.
 */
#include <gtest/gtest.h>

#include "api/records/envelopes.hpp"
#include "api/records/support.hpp"
#include "api/tests/support/record_cases.hpp"

namespace qn::api {
namespace {

using testing::fails;
using testing::reads;

TEST(SupportRecords, ReadByTheirTables) {
  // Slug is the one field a ticket cannot do without; this record stands for all others at their
  // defaults, and is used again as the nested ticket further down.
  const SupportTicket a1{.slug = "a1"};
  // Two JSON keys differ from their members: "ref" fills reference here, and "from" fills sender
  // in a message.
  const SupportTicket full{.reference = "QN-2841",
                           .slug = "a1",
                           .subject = "Slow",
                           .category = "connection",
                           .status = "answered",
                           .updated_label = "2h ago"};
  // In array form the reference comes first although it may be missing, and the required slug
  // second. The length in the error is therefore the index of the first required element not
  // found, not the number received: both [] and ["QN-2841"] give 1. A detail needs its ticket, at
  // index 0, so [] gives 0 there. Messages may be left out but not null. Errors inside nested
  // records come through unchanged and fail the whole response, with the column counted from the
  // start of the text: the 5 in the bad message is at column 25.
  const testing::Case cases[] = {
      reads("ticket with only a slug", R"({"slug":"a1"})", a1),
      fails<SupportTicket>("ticket without slug", R"({"ref":"QN-2841"})",
                           "missing field `slug` at line 1 column 17"),
      reads(
          "ticket keys as the service sends them",
          R"({"ref":"QN-2841","slug":"a1","subject":"Slow","category":"connection","status":"answered","updated_label":"2h ago"})",
          full),
      reads("ticket array of reference and slug", R"(["QN-2841","a1"])",
            SupportTicket{.reference = "QN-2841", .slug = "a1"}),
      fails<SupportTicket>(
          "ticket array of the reference only", R"(["QN-2841"])",
          "invalid length 1, expected struct SupportTicket with 6 elements at line 1 column 11"),
      fails<SupportTicket>(
          "empty ticket array", "[]",
          "invalid length 1, expected struct SupportTicket with 6 elements at line 1 column 2"),
      fails<SupportTicket>("null subject", R"({"slug":"a1","subject":null})",
                           "invalid type: null, expected a string at line 1 column 27"),
      reads("empty subject", R"({"slug":"a1","subject":""})", a1),
      fails<SupportTicket>(
          "ticket as a number", "7",
          "invalid type: integer `7`, expected struct SupportTicket at line 1 column 1"),

      reads("empty message", "{}", SupportMessage{}),
      reads("message from the team", R"({"from":"agent"})", SupportMessage{.sender = "agent"}),
      reads("message array", R"(["user","Today, 09:12","Hello"])",
            SupportMessage{.sender = "user", .time_label = "Today, 09:12", .text = "Hello"}),
      fails<SupportMessage>("surplus message element", R"(["user","t","x",""])",
                            "trailing characters at line 1 column 17"),

      reads("empty ticket list", "{}", SupportTicketsResponse{}),
      fails<SupportTicketsResponse>("second ticket without slug",
                                    R"({"tickets":[{"slug":"a1"},{"ref":"x"}]})",
                                    "missing field `slug` at line 1 column 37"),

      reads("ticket without messages", R"({"ticket":{"slug":"a1"}})",
            TicketDetailResponse{.ticket = a1}),
      fails<TicketDetailResponse>("empty ticket detail", "{}",
                                  "missing field `ticket` at line 1 column 2"),
      fails<TicketDetailResponse>("null messages", R"({"ticket":{"slug":"a1"},"messages":null})",
                                  "invalid type: null, expected a sequence at line 1 column 39"),
      fails<TicketDetailResponse>("empty ticket detail array", "[]",
                                  "invalid length 0, expected struct TicketDetailResponse with 2 "
                                  "elements at line 1 column 2"),
      fails<TicketDetailResponse>(
          "bad message fails the detail", R"([["QN-1","a1"],[{"text":5}]])",
          "invalid type: integer `5`, expected a string at line 1 column 25"),

      reads("created ticket", R"({"ticket":["","a2"]})",
            CreateTicketResponse{.ticket = {.slug = "a2"}}),
      fails<CreateTicketResponse>("empty created ticket", "{}",
                                  "missing field `ticket` at line 1 column 2"),
      fails<CreateTicketResponse>("empty created ticket array", "[]",
                                  "invalid length 0, expected struct CreateTicketResponse with 1 "
                                  "element at line 1 column 2"),
      fails<CreateTicketResponse>("created ticket without slug", R"({"ticket":{}})",
                                  "missing field `slug` at line 1 column 12"),
  };
  // The trace that run adds holds the row's name and its text, which tells apart rows that expect
  // the same error.
  testing::run(cases);
}

TEST(SupportRecords, WholeRepliesThroughTheirEnvelopes) {
  // The first message has no time_label and the second has one, so the expected value below names
  // it just for the second. Category, subject and updated_label are left out of the ticket and
  // must equal their defaults.
  auto detail = Envelope<TicketDetailResponse>::deserialize(
      R"({"ok":true,"data":{"ticket":{"ref":"QN-1","slug":"a1","status":"open"},)"
      R"("messages":[{"from":"user","text":"Hi"},{"from":"agent","time_label":"Today, 09:12","text":"Hello"}]}})");
  ASSERT_TRUE(detail) << fmt::format("{}", detail.error());
  EXPECT_EQ(
      *detail,
      (Envelope<TicketDetailResponse>{
          .ok = true,
          .data = TicketDetailResponse{
              .ticket = {.reference = "QN-1", .slug = "a1", .status = "open"},
              .messages = {{.sender = "user", .text = "Hi"},
                           {.sender = "agent", .time_label = "Today, 09:12", .text = "Hello"}}}}));

  auto tickets =
      Envelope<SupportTicketsResponse>::deserialize(R"({"ok":true,"data":{"tickets":[]}})");
  ASSERT_TRUE(tickets) << fmt::format("{}", tickets.error());
  // An empty array gives the same response as a missing key, but the data itself must be present
  // for this to compare equal.
  EXPECT_EQ(tickets->data, SupportTicketsResponse{});

  // A reply with ok false gets no leniency: its data is still read as a created ticket, and the
  // missing slug fails the envelope.
  auto bad = Envelope<CreateTicketResponse>::deserialize(
      R"({"ok":false,"data":{"ticket":{"subject":"x"}}})");
  // Stops here if the read succeeded, since the next line needs an error to format.
  ASSERT_FALSE(bad);
  // Column 44 is the brace closing the inner ticket object, where the reader knows that no slug
  // will follow.
  EXPECT_EQ(fmt::format("{}", bad.error()), "missing field `slug` at line 1 column 44");
}

}  // namespace
}  // namespace qn::api
