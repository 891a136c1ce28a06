#pragma once
// The main window's test control under test: a window opened on a list the test serves, the
// program's messages, and a person's gestures (choose a site, type a URL, press Start).
#include "GuiTest.h"
#include "HttpScriptServer.h"
#include "Scoped.h"
#include "platform/gui/App.h"
#include "res/Resource.h"
#include "sitelist/SiteListUrl.h"
#include "ui/TesterDlg.h"

#include <QComboBox>
#include <QLineEdit>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace testerwindow {

inline constexpr const char* CUSTOM_URL = "Custom URL";
inline constexpr const char* LIST_FAILED = "Unable to download URL list";
inline constexpr const char* SELECT_FIRST = "Please select an URL first";
inline constexpr const char* INVALID_URL = "Invalid URL";
inline constexpr const char* NOT_VALID = "It is not an valid URL";
inline constexpr const char* REFUSED = "Connection refused";
inline constexpr const char* NO_LENGTH =
    "No Content-Length is returned from the server, test skipped";
inline constexpr const char* COMPLETED = "Download completed\r\nThroughput: ";

// Answers every request for the list with this status and body.
inline testsupport::HttpScriptServer::Script listAnswer(const std::string& status,
                                                        const std::string& body) {
    return [status, body](const testsupport::HttpRequest&, testsupport::Socket& socket,
                          testsupport::LoopbackServer&) {
        return testsupport::HttpScriptServer::SendResponse(socket, status, {}, body);
    };
}

class TesterWindow : public ::testing::Test {
protected:
    void SetUp() override { m_strPreviousListUrl = SiteListUrl(); }
    void TearDown() override {
        m_pDlg.reset();
        SetSiteListUrlForTesting(m_strPreviousListUrl.c_str());
    }

    // A new main window whose list comes from listUrl; boxes recorded so far are forgotten.
    void Open(const std::string& listUrl) {
        m_pDlg.reset();
        m_boxes.m_calls.clear();
        SetSiteListUrlForTesting(listUrl.c_str());
        m_pDlg = std::make_unique<CTesterDlg>();
        ASSERT_TRUE(m_pDlg->Create());
    }

    QComboBox* Sites() const { return static_cast<QComboBox*>(m_pDlg->m_cboSites.m_hWnd); }
    QLineEdit* UrlBox() const { return static_cast<QLineEdit*>(m_pDlg->m_editUrl.m_hWnd); }
    std::vector<std::string> SiteItems() const {
        std::vector<std::string> items;
        for (int i = 0; i < Sites()->count(); ++i)
            items.push_back(Sites()->itemText(i).toStdString());
        return items;
    }
    // Picks an item as a person does: the box reports the change of selection.
    void Choose(int nItem) { Sites()->setCurrentIndex(nItem); }
    void ChooseCustom(const std::string& typed) {
        Choose(0);
        Choose(Sites()->count() - 1);
        QTest::keyClicks(UrlBox(), QString::fromStdString(typed)); // replaces the "http://"
        ASSERT_EQ(UrlBox()->text().toStdString(), typed.empty() ? "http://" : typed);
    }
    void Press() { QTest::mouseClick(m_pDlg->GetDlgItem(IDC_STARTSTOP)->m_hWnd, Qt::LeftButton); }
    void PressEnter() {
        QTest::keyClick(Sites(), Qt::Key_Return);
        QCoreApplication::processEvents(); // the posted command
    }
    std::string Caption() const { return m_pDlg->GetDlgItem(IDC_STARTSTOP)->GetWindowText(); }
    bool UrlBoxOpen() const {
        return m_pDlg->m_editUrl.IsWindowEnabled() && m_pDlg->m_editUrl.IsWindowVisible();
    }
    bool FocusInUrlBox() const { return m_pDlg->m_hWnd->focusWidget() == UrlBox(); }
    std::string UrlLabel() const { return m_pDlg->m_lblUrl.GetWindowText(); }

    // The window is idle: nothing runs and a new test can be chosen.
    void ExpectIdle(const std::string& what) const {
        EXPECT_EQ(Caption(), "Start") << what;
        EXPECT_TRUE(m_pDlg->m_cboSites.IsWindowEnabled()) << what;
        EXPECT_EQ(m_pDlg->m_pRun, nullptr) << what;
        EXPECT_EQ(AfxGetWaitCursorCount(), 0) << what;
    }

    // The local copy of the list, in the test's own $TEMP.
    std::string LocalCopy() const { return m_temp.Dir() + "/" + SITE_LIST_FILE_NAME; }

    testsupport::ScopedTemp m_temp;
    MessageBoxRecorder m_boxes;
    std::unique_ptr<CTesterDlg> m_pDlg;
    std::string m_strPreviousListUrl;
};

} // namespace testerwindow
