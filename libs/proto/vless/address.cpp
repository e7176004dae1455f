/*
 * Turns host text into an IP address or a domain name and writes either one as text or as VLESS
 * address bytes. The variant decides which accessor may be called, so each method tests
 * is_domain() before domain_name() or ip_address(), because std::get throws on the wrong
 * alternative.
 */
#include "proto/vless/address.hpp"

#include "base/ip_text.hpp"

namespace qn::proto {

TargetAddr TargetAddr::parse(std::string_view host) {
  if (auto ip = parse_ip(host)) {
    return TargetAddr::ip(*ip);
  }
  return TargetAddr::domain(std::string(host));
}

std::string TargetAddr::to_host_string() const {
  if (is_domain()) {
    return domain_name();
  }
  return format_ip(ip_address());
}

Result<void> TargetAddr::write_vless(Bytes& out) const {
  ByteWriter w(out);
  if (is_domain()) {
    const std::string& name = domain_name();
    // Tested before the type byte is written, so a refused name adds nothing to `out`.
    if (name.size() > kMaxDomainLength) {
      return Error::io(IoKind::InvalidInput,
                       fmt::format("domain name of {} bytes is longer than {} bytes", name.size(),
                                   kMaxDomainLength));
    }
    w.u8(kAddrDomain);
    w.u8(static_cast<std::uint8_t>(name.size()));
    w.bytes(name);
  } else if (ip_address().is_v4()) {
    w.u8(kAddrIpv4);
    w.bytes(ip_address().to_v4().to_bytes());
  } else {
    w.u8(kAddrIpv6);
    w.bytes(ip_address().to_v6().to_bytes());
  }
  return {};
}

std::string Target::to_string() const {
  if (!addr.is_domain() && addr.ip_address().is_v6()) {
    return fmt::format("[{}]:{}", addr.to_host_string(), port);
  }
  return fmt::format("{}:{}", addr.to_host_string(), port);
}

}  // namespace qn::proto
