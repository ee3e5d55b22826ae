#pragma once

#include <httplib.h>

#include <string>

inline constexpr const char* kXmlContentType = "text/xml; charset=utf-8";

void answerXml(httplib::Response& response, int status, const std::string& xml);
void answerText(httplib::Response& response, int status, const std::string& text);
// A small HTML page, as a web server or proxy shows instead of the service.
void answerHtml(httplib::Response& response, int status, const std::string& title);
// Closes the request's connection without an answer, as a network failure would.
void dropConnection(const httplib::Request& request, httplib::Response& response);
