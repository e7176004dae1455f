/*
 * Tells each source that includes it not to instantiate the listed envelopes itself but to rely on
 * the definitions in envelopes.cpp. The record headers come along because those definitions need
 * the payload types complete. decode_reply uses these envelopes when it is called with one of the
 * payloads.
 */
#pragma once

// The reply envelope of every endpoint's payload, compiled once (envelopes.cpp).

#include "api/envelope.hpp"
#include "api/records/account.hpp"
#include "api/records/billing.hpp"
#include "api/records/catalogue.hpp"
#include "api/records/devices.hpp"
#include "api/records/routing.hpp"
#include "api/records/support.hpp"

namespace qn::api {

// A new payload takes two edits, an extern line here and its definition in envelopes.cpp. The
// lists stand in the same order, which makes a gap easy to see.
extern template struct Envelope<CountryListResponse>;
extern template struct Envelope<PlansResponse>;
extern template struct Envelope<AppUpdate>;
extern template struct Envelope<CreateTicketResponse>;
extern template struct Envelope<HappLink>;
extern template struct Envelope<RoutingRulesResponse>;
extern template struct Envelope<SupportTicketsResponse>;
extern template struct Envelope<User>;
extern template struct Envelope<TicketDetailResponse>;
extern template struct Envelope<PairCode>;
extern template struct Envelope<ConnectResponse>;
extern template struct Envelope<UserStatus>;
extern template struct Envelope<AuthResponse>;
extern template struct Envelope<RedeemResponse>;
extern template struct Envelope<CheckoutResponse>;
extern template struct Envelope<DevicesResponse>;
extern template struct Envelope<ReferralInfo>;
extern template struct Envelope<ServerListResponse>;

}  // namespace qn::api
