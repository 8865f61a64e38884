#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPair>
#include <QTcpSocket>

// HTTP/1.1 spoken by hand, for tests that must set any header (Origin, Cookie, Host) and
// choose the address a request comes from.
struct Answer
{
    int status = 0;
    QMap<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// One HTTP request on a connection of its own, from `from` (a loopback address: the
// service bounds sign-ins per address).
inline Answer http(quint16 port, const QByteArray& method, const QByteArray& path,
                   const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& body = {},
                   const QHostAddress& from = QHostAddress("127.0.0.1"))
{
    QTcpSocket socket;
    socket.bind(from);
    socket.connectToHost(QHostAddress::LocalHost, port);
    Answer answer;
    if (!socket.waitForConnected(5000))
        return answer;
    QByteArray request = method + ' ' + path + " HTTP/1.1\r\nConnection: close\r\n";
    bool host = false;
    for (const auto& header : headers) {
        request += header.first + ": " + header.second + "\r\n";
        host = host || header.first.toLower() == "host";
    }
    if (!host)
        request += "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    if (method == "POST")
        request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    request += "\r\n" + body;
    socket.write(request);
    QByteArray raw;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 20000 && socket.state() == QAbstractSocket::ConnectedState) {
        socket.waitForReadyRead(100);
        raw += socket.readAll();
    }
    raw += socket.readAll();
    const int end = raw.indexOf("\r\n\r\n");
    if (end < 0)
        return answer;
    const QList<QByteArray> lines = raw.left(end).split('\n');
    answer.status = lines.value(0).split(' ').value(1).toInt();
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        answer.headers.insert(lines[i].left(colon).trimmed().toLower(),
                              lines[i].mid(colon + 1).trimmed());
    }
    answer.body = raw.mid(end + 4);
    return answer;
}
