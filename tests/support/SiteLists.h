#pragma once
// Site lists for the fetch's tests and the window's: lists of a given size, and list servers
// that misbehave, each with the words the fetch's failure must hold.
#include "HttpScriptServer.h"

#include <cstddef>
#include <string>
#include <vector>

namespace testsupport {

// A list of nSites site lines ("Site N,http://127.0.0.1:9/N.bin"), then lines that give no
// site up to nBytes in all (at least the site lines' length); every line ends in CR LF.
std::string SiteListOf(std::size_t nSites, std::size_t nBytes = 0);

// A list server that misbehaves and what the failed fetch says about it.
struct BadList {
    const char* name;
    HttpScriptServer::Script script;
    std::string cause; // a part of the fetch's failure text
};

// Lists cut off before their end (by a reset or a close, with and without a length) and lists
// over the bounds of 1 MiB and 10,000 sites (announced, endless, or just past them).
std::vector<BadList> BadLists();

} // namespace testsupport
