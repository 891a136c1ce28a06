#pragma once
// Where the window fetches its site list.

// The build setting VELTRANO_SITE_LIST_URL, unless a test has pointed the window elsewhere.
const char* SiteListUrl();

// For tests: windows initialised from now on fetch their list from pszUrl; nullptr returns to
// the build setting. UI thread only.
void SetSiteListUrlForTesting(const char* pszUrl);
