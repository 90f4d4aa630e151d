// Host name resolution to IPv4 addresses.
//
// When the environment variable ORQ_HOSTS_FILE names a file, that file is consulted first. It has the
// form of /etc/hosts ("address name [name...]", "#" starts a comment), except that one name may have
// several lines, each adding an address, and a line holding a name alone ("- name") makes that name
// fail to resolve without asking the system. Tests use it to give one host name several loopback
// addresses, or none, without touching the system's files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// An IPv4 address as a number: a.b.c.d is (a << 24) | (b << 16) | (c << 8) | d.
using Ipv4 = uint32_t;

// Every IPv4 address of `host` (a dotted address resolves to itself), in the resolver's order
// without repeats; false when there is none.
bool ResolveIpv4(const std::string& host, std::vector<Ipv4>& out);

std::string Ipv4ToText(Ipv4 address);
bool ParseIpv4(const std::string& text, Ipv4& out);

}  // namespace platform
