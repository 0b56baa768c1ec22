/*
 * Exercises the window API on an in-process backend: registering classes and creating windows, one
 * thread that owns a window and runs its message loop while another queries and resizes the window
 * and posts to it, and the order in which posted messages and the quit message arrive. Recording
 * stores what the procedure sees through a thread-local pointer, so only the thread that sets it
 * records anything. Its WM_DESTROY handling posts quit code 7, which is how closing a window ends
 * a loop.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

struct Seen {
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
};
// Thread-local, so a window procedure running on any thread other than the one that set this
// pointer records nothing.
thread_local std::vector<Seen>* g_seen = nullptr;

LRESULT Recording(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (g_seen) g_seen->push_back({message, wparam, lparam});
  // Destruction ends the owning thread's loop: GetMessageW then returns 0, with 7 in the message's
  // wParam.
  if (message == WM_DESTROY) PostQuitMessage(7);
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Refusing(HWND, UINT message, WPARAM, LPARAM) {
  // Returning -1 from WM_CREATE makes CreateWindowExW fail and return null.
  return message == WM_CREATE ? -1 : 0;
}

void Register(LPCWSTR name, WNDPROC proc) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = proc;
  wc.lpszClassName = name;
  RegisterClassExW(&wc);
}

TEST(Window, ClassesAreRegisteredOnceAndNeededForCreation) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = Recording;
  wc.lpszClassName = u"window test once";
  EXPECT_NE(RegisterClassExW(&wc), 0);
  // A second registration of the same class name fails until the class is unregistered.
  EXPECT_EQ(RegisterClassExW(&wc), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  EXPECT_TRUE(UnregisterClassW(u"window test once", nullptr));
  // Creating a window needs a registered class; this one was unregistered just above.
  EXPECT_EQ(CreateWindowExW(0, u"window test once", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
  Register(u"window test refusing", Refusing);
  EXPECT_EQ(
      CreateWindowExW(0, u"window test refusing", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
      nullptr);
}

// A window thread as an application or a renderer runs it: create, loop, close from elsewhere.
TEST(Window, MessagesReachTheOwningThreadAndCloseEndsItsLoop) {
  Register(u"window test loop", Recording);
  HWND window = nullptr;
  std::vector<Seen> seen;
  int exit_code = -1;
  HANDLE created = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::thread owner([&] {
    // Set on the owner thread itself, since the pointer is thread-local and the procedure runs
    // here.
    g_seen = &seen;
    window = CreateWindowExW(0, u"window test loop", u"", WS_OVERLAPPEDWINDOW, 0, 0, 64, 48, nullptr, nullptr,
                             nullptr, nullptr);
    SetEvent(created);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    exit_code = static_cast<int>(msg.wParam);
    g_seen = nullptr;
  });
  // The window handle is written by the owner thread, and the wait on created is what lets this
  // thread read it.
  ASSERT_EQ(WaitForSingleObject(created, 5000), WAIT_OBJECT_0);
  ASSERT_NE(window, nullptr);
  RECT rc{};
  ASSERT_TRUE(GetClientRect(window, &rc));
  EXPECT_EQ(rc.right, 64);
  EXPECT_EQ(rc.bottom, 48);
  EXPECT_FALSE(win32::IsTopLevelWindowShown(window));
  EXPECT_TRUE(ShowWindowAsync(window, SW_SHOW));
  EXPECT_TRUE(win32::IsTopLevelWindowShown(window));
  EXPECT_TRUE(PostMessageW(window, WM_USER, 1, 2));
  EXPECT_TRUE(SetWindowPos(window, nullptr, 0, 0, 100, 30, SWP_NOMOVE | SWP_NOZORDER));
  ASSERT_TRUE(GetClientRect(window, &rc));
  EXPECT_EQ(rc.right, 100);
  EXPECT_TRUE(PostMessageW(window, WM_CLOSE, 0, 0));
  owner.join();
  CloseHandle(created);

  EXPECT_EQ(exit_code, 7);
  EXPECT_FALSE(win32::IsTopLevelWindow(window));
  EXPECT_FALSE(PostMessageW(window, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(GetClientRect(window, &rc));
  // Expected order is WM_CREATE, WM_USER, WM_SIZE, WM_CLOSE, WM_DESTROY; DefWindowProcW turns
  // WM_CLOSE into destruction, which brings WM_DESTROY.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].message, static_cast<UINT>(WM_CREATE));
  EXPECT_EQ(seen[1].message, static_cast<UINT>(WM_USER));
  EXPECT_EQ(seen[1].lparam, 2);
  EXPECT_EQ(seen[2].message, static_cast<UINT>(WM_SIZE));
  // WM_SIZE packs the client width into the low word and the height into the high word: 100 and 30
  // here.
  EXPECT_EQ(seen[2].lparam, MAKELONG(100, 30));
  EXPECT_EQ(seen[3].message, static_cast<UINT>(WM_CLOSE));
  EXPECT_EQ(seen[4].message, static_cast<UINT>(WM_DESTROY));
}

TEST(Window, QuitComesAfterTheMessagesPostedBeforeIt) {
  Register(u"window test quit", Recording);
  HWND window =
      CreateWindowExW(0, u"window test quit", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  PostMessageW(window, WM_USER, 0, 0);
  // The quit is posted after WM_USER, and the test checks that WM_USER is still retrieved first.
  PostQuitMessage(3);
  MSG msg;
  EXPECT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER));
  // GetMessageW returns FALSE for WM_QUIT, and the wParam holds the code given to PostQuitMessage.
  EXPECT_FALSE(GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 3u);
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
  DispatchMessageW(&msg);  // destroys it; its procedure posts the quit
  EXPECT_FALSE(GetMessageW(&msg, nullptr, 0, 0));
}

}  // namespace
