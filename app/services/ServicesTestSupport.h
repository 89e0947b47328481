#pragma once

// Servers on 127.0.0.1 for the services' requests: python's http.server over a folder, and a small
// QTcpServer that answers each request with a chosen status and keeps what arrived.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/defaults/UserDefaults.h"
#include "tests/support/QtEventLoop.h"

namespace velm::test_support {

// Runs the event loop until `done` holds, for a generous while at most; answers whether it held.
inline bool eventually(const std::function<bool()>& done) {
    return pallux::test_support::runUntil(done);
}

// `python3 -u -m http.server` over a folder of its own, on a port it picks.
class PythonHttpServer {
public:
    PythonHttpServer() {
        process_.setProgram(QStringLiteral("python3"));
        process_.setArguments({QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"),
                               QStringLiteral("0"), QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                               QStringLiteral("--directory"), dir_.path()});
        process_.start();
        port_ = readPort(process_);
    }
    // The port a server process prints as "port N" on its standard output; 0 when it printed none
    // within ten seconds.
    static int readPort(QProcess& process) {
        static const QRegularExpression portLine(QStringLiteral("port (\\d+)"));
        QByteArray seen;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 10000 && process.state() != QProcess::NotRunning) {
            process.waitForReadyRead(200);
            seen += process.readAllStandardOutput();
            if (const auto match = portLine.match(QString::fromUtf8(seen)); match.hasMatch())
                return match.captured(1).toInt();
        }
        return 0;
    }
    ~PythonHttpServer() {
        process_.kill();
        process_.waitForFinished(2000);
    }
    int port() const { return port_; }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port_); }
    // The request lines the server logged so far ("GET /feed.json HTTP/1.1" and so on).
    QString requests() {
        log_ += QString::fromUtf8(process_.readAllStandardError());
        QStringList lines;
        for (const QString& line : log_.split(QLatin1Char('\n')))
            if (line.contains(QLatin1String("\"GET ")) || line.contains(QLatin1String("\"POST "))) lines << line;
        return lines.join(QLatin1Char('\n'));
    }
    // Writes a file below the served folder.
    void put(const QString& relative, const QByteArray& bytes) {
        const QString path = dir_.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(bytes);
    }
    void remove(const QString& relative) { QFile::remove(dir_.filePath(relative)); }

private:
    QTemporaryDir dir_;
    QProcess process_;
    int port_ = 0;
    QString log_;
};

// One request as it arrived.
struct ReceivedRequest {
    QByteArray method;
    QByteArray path;
    // Names lowercased, in arrival order.
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(const QByteArray& name) const {
        for (const auto& [key, value] : headers)
            if (key == name.toLower()) return value;
        return {};
    }
};

// Answers every request with `answer(path)` (status and body) and records it.
class FakeHttpServer {
public:
    struct Answer {
        int status = 200;
        QByteArray body;
    };
    std::function<Answer(const ReceivedRequest&)> answer = [](const ReceivedRequest&) { return Answer{}; };
    std::vector<ReceivedRequest> received;

    FakeHttpServer() {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) take(socket);
        });
    }
    int port() const { return server_.serverPort(); }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port()); }

private:
    void take(QTcpSocket* socket) {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0) return;
            ReceivedRequest request;
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.path = first.value(1);
            qsizetype length = 0;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                const qsizetype colon = line.indexOf(':');
                if (colon < 0) continue;
                request.headers.emplace_back(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
                if (request.headers.back().first == "content-length") length = request.headers.back().second.toLongLong();
            }
            if (buffer->size() < end + 4 + length) return;
            request.body = buffer->mid(end + 4, length);
            received.push_back(request);
            const Answer reply = answer(request);
            QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Status\r\nContent-Length: " +
                             QByteArray::number(reply.body.size()) +
                             "\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n" + reply.body;
            socket->write(out);
            socket->disconnectFromHost();
        });
    }

    QTcpServer server_;
};

// A port on 127.0.0.1 where nothing listens: a server was there and is gone.
inline int closedPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const int port = server.serverPort();
    server.close();
    return port;
}

} // namespace velm::test_support
