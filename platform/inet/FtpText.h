#pragma once
// The FTP client's reading of what a server sends besides reply codes, on bytes: the port of a
// passive reply and whether a find's listing names an entry. No sockets: the connection hands
// over a reply's text or a listing's bytes.
#include "platform/base/Types.h"

#include <string_view>

// The port of a 229 reply, "(|||port|)" with any printable delimiter that is not a digit in
// place of "|"; text is the reply as read, code included. False when it has none, or a port of
// 0 or above 65535, leaving nPort unchanged.
bool ParseEpsvPort(std::string_view text, INTERNET_PORT& nPort);

// The port of a 227 reply: the last two of six comma-separated numbers h1,h2,h3,h4,p1,p2 (each
// at most 255), the first such group from text's fifth byte on that gives a port other than 0;
// text is the reply as read, code included. False when there is none, leaving nPort unchanged.
// The address in it is not used: data connections go to the control connection's peer.
bool ParsePasvPort(std::string_view text, INTERNET_PORT& nPort);

// True when a listing has a line (ending in LF, CR LF or the end of the listing) that names an
// entry: a line that is neither blank nor "total" followed by a number.
bool ListingNamesEntry(std::string_view listing);

// True when a listing has a line (ending in LF, CR LF, CR or the end of the listing) that names
// the entry strName: the line ends with a space and the name, and names an entry (a "total"
// line does not). A longer name that ends with strName ("a 10MB.bin" for "10MB.bin") also ends
// such a line: the finder asks only whether the folder has the file. An empty name is never
// found.
bool ListingHasName(std::string_view listing, std::string_view strName);

// True when a FEAT reply's text (its lines joined by LF) offers the feature, a line of its own
// that starts with the feature's name, letter case aside ("MLST" in " MLST size*;type*;").
bool FeatOffers(std::string_view featReply, std::string_view strFeature);
