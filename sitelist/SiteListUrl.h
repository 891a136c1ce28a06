#pragma once
// Where the window fetches its site list.

// The environment variable that, set and not empty, names the site list's URL in place of the
// build's value.
inline constexpr const char* SITE_LIST_URL_VARIABLE = "VELTRANO_SITE_LIST_URL";

// The URL a window opened now fetches its list from: the one a test set, else the value of
// $VELTRANO_SITE_LIST_URL when it is set and not empty, else the build's value. The text stays
// valid until the environment or the test's choice changes. UI thread only.
const char* SiteListUrl();

// The build setting VELTRANO_SITE_LIST_URL.
const char* BuiltInSiteListUrl();

// For tests: windows initialised from now on fetch their list from pszUrl, whatever the
// environment says; nullptr returns to the environment and the build setting. UI thread only.
void SetSiteListUrlForTesting(const char* pszUrl);
