#pragma once
// The upload-policy, object-storage and speech services played by the local HTTP server, for tests
// of the speech captions: the policy names the server's own storage; a PUT is stored only with a
// valid signature; each created task gets an id; result requests answer "not ready" a set number
// of times, then the scripted sentences of each task. Points the service settings at the server.

#include "tests/support/http_test_server.h"

#include <QMap>
#include <QStringList>

namespace vantrel::test {

struct SScriptedSentence
{
    int begin = 0; // ms
    int end = 0;   // ms
    QString text;
};

class SpeechServiceDouble
{
public:
    // The server must be started. Writes the settings "Web/ServiceUrl" and "Web/SpeechPollIntervalMs".
    explicit SpeechServiceDouble(HttpTestServer& server, int pollIntervalMs = 20);
    ~SpeechServiceDouble();

    // The sentences of the n-th created task (in creation order).
    void SetSentences(int taskIndex, const QList<SScriptedSentence>& sentences) { m_sentences[taskIndex] = sentences; }
    void SetNotReadyCount(int count) { m_notReady = count; }
    void SetRefuseUploads(bool refuse) { m_refuseUploads = refuse; }
    // Result requests never end with sentences.
    void SetNeverReady(bool never) { m_neverReady = never; }

    // Stored objects: key → bytes; PUTs refused for a bad signature.
    QMap<QString, QByteArray> Stored() const { return m_stored; }
    int BadSignatures() const { return m_badSignatures; }
    int ResultRequests() const { return m_resultRequests; }
    QStringList CreatedTaskUrls() const { return m_taskUrls; }
    QString LastAudioInfo() const { return m_lastAudioInfo; }

private:
    QMap<int, QList<SScriptedSentence>> m_sentences;
    QMap<QString, QByteArray> m_stored;
    QStringList m_taskUrls;
    QString m_lastAudioInfo;
    int m_notReady = 0;
    int m_resultRequests = 0;
    int m_badSignatures = 0;
    bool m_refuseUploads = false;
    bool m_neverReady = false;
};

} // namespace vantrel::test
