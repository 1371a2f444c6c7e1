/*
 * Plays a shared buffer of interleaved float samples on the default audio output. Start tears down
 * any previous pair, then builds a read-only device that serves the buffer from a chosen sample,
 * and a QAudioSink that reads from it. The sink holds a raw pointer to that device, so Stop resets
 * the sink before the source.
 */
#include "platform/media/SoundOutput.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>
#include <algorithm>
#include <cstring>

namespace zk::media {

namespace {

// Serves the samples from a position on, as bytes.
class SampleSource : public QIODevice {
 public:
  // `start` counts samples, not frames; pos_ is kept in bytes.
  SampleSource(std::shared_ptr<const std::vector<float>> samples, size_t start)
      : samples_(std::move(samples)), pos_(start * sizeof(float)) {}
  bool isSequential() const override { return true; }
  qint64 bytesAvailable() const override {
    return static_cast<qint64>(samples_->size() * sizeof(float) - std::min(pos_, samples_->size() * sizeof(float))) +
           QIODevice::bytesAvailable();
  }

 protected:
  qint64 readData(char* data, qint64 maxSize) override {
    const size_t total = samples_->size() * sizeof(float);
    // Returning 0 at the end, not -1, tells the sink the data has run out.
    if (pos_ >= total) return 0;
    const size_t n = std::min<size_t>(static_cast<size_t>(maxSize), total - pos_);
    std::memcpy(data, reinterpret_cast<const char*>(samples_->data()) + pos_, n);
    pos_ += n;
    return static_cast<qint64>(n);
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  std::shared_ptr<const std::vector<float>> samples_;
  size_t pos_;
};

}  // namespace

SoundOutput::SoundOutput(std::shared_ptr<const std::vector<float>> samples) : samples_(std::move(samples)) {}

// Stop resets the sink before the source it reads. Plain member destruction would destroy source_
// first, since it is declared after sink_.
SoundOutput::~SoundOutput() { Stop(); }

bool SoundOutput::HasDevice() { return !QMediaDevices::defaultAudioOutput().isNull(); }

bool SoundOutput::Start(double seconds) {
  Stop();
  if (!samples_ || samples_->empty()) return false;
  const QAudioDevice device = QMediaDevices::defaultAudioOutput();
  if (device.isNull()) return false;
  QAudioFormat format;
  format.setSampleRate(kRate);
  format.setChannelCount(kChannels);
  format.setSampleFormat(QAudioFormat::Float);
  if (!device.isFormatSupported(format)) return false;
  // E.g. 1.5 s gives frame 66150 and sample 132300. The min puts a start past the end at the end,
  // where the first read returns 0.
  const size_t frame = static_cast<size_t>(std::max(0.0, seconds) * kRate);
  source_ = std::make_unique<SampleSource>(samples_, std::min(frame * kChannels, samples_->size()));
  source_->open(QIODevice::ReadOnly);
  sink_ = std::make_unique<QAudioSink>(device, format);
  sink_->setVolume(volume_);
  sink_->start(source_.get());
  if (sink_->error() != QAudio::NoError) {
    Stop();
    return false;
  }
  return true;
}

void SoundOutput::Stop() {
  if (sink_) sink_->stop();
  sink_.reset();
  source_.reset();
}

void SoundOutput::SetVolume(float volume) {
  volume_ = std::clamp(volume, 0.0f, 1.0f);
  if (sink_) sink_->setVolume(volume_);
}

bool SoundOutput::IsSounding() const { return sink_ && sink_->error() == QAudio::NoError; }

}  // namespace zk::media
