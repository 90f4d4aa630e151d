// The test hosts file of the resolver (ORQ_HOSTS_FILE, see resolver.h), read the same way on every
// platform.
#pragma once

#include <string>
#include <vector>

#include "platform/resolver.h"

namespace platform {

// Appends `a` unless it is there already.
void AddUnique(std::vector<Ipv4>& out, Ipv4 a);
// 1: `host` is listed with addresses (added to `out`), 0: not listed, -1: listed as failing.
int LookupTestHosts(const std::string& host, std::vector<Ipv4>& out);
// What is known without asking the system: 1: `host` is an address literal or listed in the test
// hosts file (its addresses added to `out`); -1: it is empty or listed as failing; 0: ask.
int ResolveWithoutAsking(const std::string& host, std::vector<Ipv4>& out);

}  // namespace platform
