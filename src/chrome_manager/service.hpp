// The local ChromeDriver service: one process-wide slot (CHROMEDRIVER_MANAGER)
// holding at most one running driver, started on the first free port from
// 9515 to 9599 on 127.0.0.1. The operations are static members of
// ChromeDriverManager (manager.hpp):
//
//   start_chromedriver_service, stop_chromedriver_service,
//   get_chromedriver_service_status, get_chromedriver_service_url,
//   ensure_chromedriver_service_running
//
// Every operation answers with a short text or throws ServiceError with the
// failure's text: a fresh start's ends with "port " and the port number; the
// service address is "http://127.0.0.1:" and the port, nothing else. The
// engine takes the port from start_chromedriver / ensure_chromedriver, which
// answer it as a number beside the text.
#pragma once

#include "chrome_manager/manager.hpp"
