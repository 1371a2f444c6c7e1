/*
 * Opens media through libavformat from a path, shared bytes or a read callback; the last two go
 * through a custom AVIOContext over MemorySource. Open picks the best video track (not a cover
 * picture) and audio track, opens their decoders and works out the duration. DecodeAudio and
 * FrameAt share one format context and read position, so each begins with its own seek and flushes
 * its decoder when done. Every libav object lives in Impl, whose destructor frees whatever was
 * made, also after a failed Open.
 */
#include "platform/media/MediaFile.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace zk::media {

namespace {

// Handed to avio_alloc_context, which owns it from then on.
constexpr int kIOBufferSize = 64 * 1024;

// Bytes served to libavformat: from memory, or through a read function
// (a loader that fetches them).
struct MemorySource {
  std::shared_ptr<const std::vector<uint8_t>> data;
  MediaFile::ReadFn read;
  int64_t size = 0;
  int64_t pos = 0;

  // Serves at most the bytes left: size 100, pos 90, want 64 gives 10. A reader may give fewer
  // than asked; pos advances by what it gave, and 0 ends the stream.
  static int Read(void* opaque, uint8_t* buf, int want) {
    auto* s = static_cast<MemorySource*>(opaque);
    const int64_t left = s->size - s->pos;
    if (left <= 0) return AVERROR_EOF;
    const auto n = static_cast<size_t>(std::min<int64_t>(left, want));
    size_t got = n;
    if (s->data) std::memcpy(buf, s->data->data() + s->pos, n);
    else got = s->read(static_cast<uint64_t>(s->pos), buf, n);
    if (got == 0) return AVERROR_EOF;
    s->pos += static_cast<int64_t>(got);
    return static_cast<int>(got);
  }
  // AVSEEK_SIZE answers the length without moving and AVSEEK_FORCE is ignored; a target outside
  // 0..size fails and leaves pos alone, while size itself is allowed.
  static int64_t Seek(void* opaque, int64_t offset, int whence) {
    auto* s = static_cast<MemorySource*>(opaque);
    const int64_t size = s->size;
    if (whence & AVSEEK_SIZE) return size;
    int64_t to;
    switch (whence & ~AVSEEK_FORCE) {
      case SEEK_SET: to = offset; break;
      case SEEK_CUR: to = s->pos + offset; break;
      case SEEK_END: to = size + offset; break;
      default: return -1;
    }
    if (to < 0 || to > size) return -1;
    s->pos = to;
    return to;
  }
};

// nullptr on any failure, with the half-made context freed; the caller owns what is returned.
AVCodecContext* OpenCodec(AVStream* stream) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return nullptr;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!ctx) return nullptr;
  if (avcodec_parameters_to_context(ctx, stream->codecpar) < 0 || avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return nullptr;
  }
  return ctx;
}

}  // namespace

struct MediaFile::Impl {
  std::string path;
  MemorySource memory;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* video = nullptr;
  AVCodecContext* audio = nullptr;

  // Decoders first, then the format; with custom IO the format does not close pb, so io and its
  // current buffer are freed here.
  ~Impl() {
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    avformat_close_input(&format);
    if (io) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
  }
};

// Private: instances come only from the Open factories.
MediaFile::MediaFile() : impl_(std::make_unique<Impl>()) {}
MediaFile::~MediaFile() = default;

std::unique_ptr<MediaFile> MediaFile::OpenPath(const std::string& path) {
  std::unique_ptr<MediaFile> f(new MediaFile());
  f->impl_->path = path;
  if (!f->Open()) return nullptr;
  return f;
}

std::unique_ptr<MediaFile> MediaFile::OpenData(std::shared_ptr<const std::vector<uint8_t>> data) {
  // Empty bytes fail before libav is touched.
  if (!data || data->empty()) return nullptr;
  std::unique_ptr<MediaFile> f(new MediaFile());
  f->impl_->memory.size = static_cast<int64_t>(data->size());
  f->impl_->memory.data = std::move(data);
  if (!f->Open()) return nullptr;
  return f;
}

std::unique_ptr<MediaFile> MediaFile::OpenReader(ReadFn read, uint64_t size) {
  // A missing reader or zero size fails the same way.
  if (!read || size == 0) return nullptr;
  std::unique_ptr<MediaFile> f(new MediaFile());
  f->impl_->memory.read = std::move(read);
  f->impl_->memory.size = static_cast<int64_t>(size);
  if (!f->Open()) return nullptr;
  return f;
}

// On false the factory drops the MediaFile and ~Impl frees what was made.
bool MediaFile::Open() {
  Impl& m = *impl_;
  m.format = avformat_alloc_context();
  if (!m.format) return false;
  const bool custom = m.memory.data || m.memory.read;
  if (custom) {
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIOBufferSize));
    if (!buffer) return false;
    m.io = avio_alloc_context(buffer, kIOBufferSize, 0, &m.memory, &MemorySource::Read, nullptr,
                              &MemorySource::Seek);
    if (!m.io) {
      av_free(buffer);
      return false;
    }
    m.format->pb = m.io;
    // Marks pb as caller-owned so closing the format leaves io to ~Impl.
    m.format->flags |= AVFMT_FLAG_CUSTOM_IO;
  }
  // avformat_open_input frees the context on failure.
  if (avformat_open_input(&m.format, custom ? nullptr : m.path.c_str(), nullptr, nullptr) < 0) {
    // Nulled so ~Impl does not close it again.
    m.format = nullptr;
    return false;
  }
  if (avformat_find_stream_info(m.format, nullptr) < 0) return false;
  const int v = av_find_best_stream(m.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const int a = av_find_best_stream(m.format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  // A cover picture inside a sound file is no video track.
  if (v >= 0 && !(m.format->streams[v]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
    m.video = OpenCodec(m.format->streams[v]);
    // A video decoder without a picture size is freed, leaving no video track.
    if (m.video && m.video->width > 0 && m.video->height > 0) {
      videoStream_ = v;
      width_ = m.video->width;
      height_ = m.video->height;
    } else {
      avcodec_free_context(&m.video);
    }
  }
  if (a >= 0) {
    m.audio = OpenCodec(m.format->streams[a]);
    // A sound track whose decoder will not open is simply absent.
    if (m.audio) audioStream_ = a;
  }
  // Neither track usable: the open fails.
  if (videoStream_ < 0 && audioStream_ < 0) return false;
  // The container's duration is in AV_TIME_BASE units; otherwise the longest chosen stream counts,
  // e.g. 90000 ticks at 1/90000 is 1 second. With neither it stays 0.
  if (m.format->duration > 0 && m.format->duration != AV_NOPTS_VALUE) {
    duration_ = static_cast<double>(m.format->duration) / AV_TIME_BASE;
  } else {
    for (int s : {videoStream_, audioStream_}) {
      if (s < 0) continue;
      AVStream* st = m.format->streams[s];
      if (st->duration > 0 && st->duration != AV_NOPTS_VALUE)
        duration_ = std::max(duration_, st->duration * av_q2d(st->time_base));
    }
  }
  return true;
}

bool MediaFile::DecodeAudio(std::vector<float>& out, int rate, int channels) {
  Impl& m = *impl_;
  out.clear();
  if (audioStream_ < 0) return false;
  // Back to the start so a second call decodes the track whole again; the decoder is flushed only
  // when the seek worked.
  if (av_seek_frame(m.format, audioStream_, 0, AVSEEK_FLAG_BACKWARD) >= 0) avcodec_flush_buffers(m.audio);
  AVChannelLayout outLayout;
  av_channel_layout_default(&outLayout, channels);
  SwrContext* swr = nullptr;
  // Converts from the decoder's layout, format and rate to interleaved float at the asked rate and
  // channel count.
  if (swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_FLT, rate, &m.audio->ch_layout, m.audio->sample_fmt,
                          m.audio->sample_rate, 0, nullptr) < 0 ||
      swr_init(swr) < 0) {
    swr_free(&swr);
    return false;
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool failed = false;
  auto drain = [&] {
    while (avcodec_receive_frame(m.audio, frame) == 0) {
      // Grows by the upper bound, then trims to what came out: most 1200, got 1114, 2 channels
      // adds 2400 floats and keeps 2228.
      const int most = swr_get_out_samples(swr, frame->nb_samples);
      if (most <= 0) continue;
      const size_t at = out.size();
      out.resize(at + static_cast<size_t>(most) * channels);
      uint8_t* dst = reinterpret_cast<uint8_t*>(out.data() + at);
      const int got = swr_convert(swr, &dst, most, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
      out.resize(at + static_cast<size_t>(std::max(got, 0)) * channels);
    }
  };
  // Reads every packet; those of other streams are skipped.
  while (av_read_frame(m.format, pkt) >= 0) {
    if (pkt->stream_index == audioStream_ && avcodec_send_packet(m.audio, pkt) >= 0) drain();
    av_packet_unref(pkt);
  }
  // A null packet drains the decoder's last frames; the flush afterwards lets it take packets
  // again.
  avcodec_send_packet(m.audio, nullptr);
  drain();
  avcodec_flush_buffers(m.audio);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  swr_free(&swr);
  av_channel_layout_uninit(&outLayout);
  // No samples counts as failure.
  return !failed && !out.empty();
}

QImage MediaFile::FrameAt(double seconds) {
  Impl& m = *impl_;
  if (videoStream_ < 0) return {};
  AVStream* st = m.format->streams[videoStream_];
  // Target in stream ticks offset by the start time: 2.5 s at 1/1000 from 0 is 2500.
  const int64_t target = static_cast<int64_t>(std::max(0.0, seconds) / av_q2d(st->time_base)) +
                         (st->start_time != AV_NOPTS_VALUE ? st->start_time : 0);
  // Lands on a keyframe at or before the target; if that fails, on the start.
  if (av_seek_frame(m.format, videoStream_, target, AVSEEK_FLAG_BACKWARD) < 0)
    av_seek_frame(m.format, videoStream_, 0, AVSEEK_FLAG_BACKWARD);
  // Drops frames left from the earlier position.
  avcodec_flush_buffers(m.video);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  AVFrame* kept = av_frame_alloc();
  bool have = false, done = false;
  // Keeps the newest frame at or before the target, and always the first one decoded even if
  // later; the first frame past the target ends the search. Frames without a timestamp are kept.
  auto take = [&] {
    while (!done && avcodec_receive_frame(m.video, frame) == 0) {
      const int64_t pts = frame->best_effort_timestamp;
      if (have && pts != AV_NOPTS_VALUE && pts > target) {
        done = true;
      } else {
        av_frame_unref(kept);
        av_frame_move_ref(kept, frame);
        have = true;
      }
      av_frame_unref(frame);
    }
  };
  while (!done && av_read_frame(m.format, pkt) >= 0) {
    if (pkt->stream_index == videoStream_ && avcodec_send_packet(m.video, pkt) >= 0) take();
    av_packet_unref(pkt);
  }
  // At end of file the decoder is drained, so the last frame serves later times.
  if (!done) {
    avcodec_send_packet(m.video, nullptr);
    take();
  }
  QImage image;
  if (have) {
    // Converts to RGB32 at the frame's own size, with a scaler made per call.
    SwsContext* sws = sws_getContext(kept->width, kept->height, static_cast<AVPixelFormat>(kept->format), kept->width,
                                     kept->height, AV_PIX_FMT_RGB32, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (sws) {
      image = QImage(kept->width, kept->height, QImage::Format_RGB32);
      uint8_t* dst[4] = {image.bits(), nullptr, nullptr, nullptr};
      int stride[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
      sws_scale(sws, kept->data, kept->linesize, 0, kept->height, dst, stride);
      sws_freeContext(sws);
    }
  }
  // The decoder may still hold frames after `done`; flushing leaves it clean for the next call.
  avcodec_flush_buffers(m.video);
  av_frame_free(&kept);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  return image;
}

}  // namespace zk::media
