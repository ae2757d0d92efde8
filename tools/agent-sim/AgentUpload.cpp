/*
 * Carries out one recording upload on an agent client that is already logged in.
 * MakeSendFileRequest packs the request fields into a wire record, and Upload sends it. Upload
 * then waits for the answer that names a data port, hands the bytes to SendUploadData on a
 * separate TCP connection, and waits for the result on the agent connection. The steps must run in
 * that order. Md5Hex gives the digest that callers usually announce.
 */
#include "AgentUpload.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <algorithm>

TSendFileRequest MakeSendFileRequest(const TUploadRequest& r) {
  // Fields that the setters do not fill stay zero, because the record starts zeroed.
  TSendFileRequest q = ZeroRecord<TSendFileRequest>();
  SetFieldBytes(q.UserName, r.User);
  SetFieldBytes(q.CallId, r.CallId);
  SetFieldBytes(q.Md5, r.Md5);
  SetFieldBytes(q.FileName, r.Name);
  q.FileSize = r.Size;
  return q;
}

std::string Md5Hex(const std::string& bytes) {
  // fromRawData wraps the string's buffer without copying it, which works because the buffer
  // outlives the hash call.
  return QCryptographicHash::hash(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                  QCryptographicHash::Md5)
      .toHex()
      .toStdString();
}

bool SendUploadData(const std::string& host, int port, const std::string& bytes, std::string& error,
                    const std::string& bindAddress, std::size_t block) {
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  asio::error_code ec;
  // make_address parses numeric addresses only, so "localhost" is mapped by hand; any other host
  // name sets ec and stops every later step.
  const asio::ip::tcp::endpoint to(asio::ip::make_address(host == "localhost" ? "127.0.0.1" : host, ec),
                                   static_cast<unsigned short>(port));
  if (!ec) s.open(asio::ip::tcp::v4(), ec);
  // Port 0 lets the system pick the local port while the source address stays fixed.
  if (!ec && !bindAddress.empty()) s.bind({asio::ip::make_address(bindAddress, ec), 0}, ec);
  if (!ec) s.connect(to, ec);
  // For example, 150 KiB in 64 KiB blocks goes out as 64, 64 and 22 KiB; the first failed write
  // ends the loop.
  for (std::size_t at = 0; !ec && at < bytes.size(); at += block)
    asio::write(s, asio::buffer(bytes.data() + at, std::min(block, bytes.size() - at)), ec);
  if (ec) error = "upload data to port " + std::to_string(port) + ": " + ec.message();
  s.close(ec);
  return error.empty();
}

TUploadOutcome Upload(TAgentClient& client, const std::string& host, const TUploadRequest& request,
                      const std::string& data, std::chrono::milliseconds timeout) {
  TUploadOutcome out;
  if (!client.Send(CMD_SENDFILE, MakeSendFileRequest(request))) {
    out.Error = "upload request: " + client.Error();
    return out;
  }
  const auto answer = client.ReceiveCommand(CMD_FILEANSWER, timeout);
  if (!answer) {
    out.Error = "no upload answer";
    return out;
  }
  out.Port = answer->As<TSendFileAnswer>().Value;
  // When the data connection fails, Port keeps the answered value but Result stays empty.
  if (!SendUploadData(host, out.Port, data, out.Error)) return out;
  if (const auto result = client.ReceiveCommand(CMD_FILERESULT, timeout))
    out.Result = result->As<TSendFileResult>().Value;
  else
    out.Error = "no upload result";
  return out;
}
