#pragma once
// How the program presents itself to servers: every session it opens and every HTTP request
// it sends, the throughput test's and the site list's alike.
#include "platform/base/Types.h"
#include "platform/inet/InternetFile.h"

// The user-agent of every session the program opens.
inline constexpr const char* DOWNLOADER_AGENT = "Corvantis/1.0";

// The Accept line every request of the program carries, CR LF included.
inline constexpr const char* ACCEPT_HEADER =
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
    "application/x-shockwave-flash, application/vnd.ms-excel, application/vnd.ms-powerpoint, "
    "application/msword, */*\r\n";

// Flags of every request the program opens.
inline constexpr DWORD HTTP_REQUEST_FLAGS =
    INTERNET_FLAG_EXISTING_CONNECT | INTERNET_FLAG_NO_CACHE_WRITE;
