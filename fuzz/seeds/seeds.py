"""The seeds that need framing around what the tools made, or a real peer to talk to. Run by
make_seeds from its working folder, which holds the tools' output."""
import os
import re
import socket
import struct
import subprocess
import threading
import time

FUZZ = os.environ['FUZZ_DIR']


def put(harness, name, data):
    folder = f'{FUZZ}/{harness}/corpus'
    os.makedirs(folder, exist_ok=True)
    with open(f'{folder}/{name}', 'wb') as f:
        f.write(data)


def read(name):
    with open(name, 'rb') as f:
        return f.read()


def nal_units(stream):
    starts = [m.start() for m in re.finditer(b'\x00\x00\x01', stream)]
    units = []
    for k, s in enumerate(starts):
        end = starts[k + 1] if k + 1 < len(starts) else len(stream)
        unit = stream[s + 3:end]
        if k + 1 < len(starts) and unit.endswith(b'\x00'):
            unit = unit[:-1]
        units.append(unit)
    return units


def guid(d1, d2, d3, d4):
    return struct.pack('<IHH', d1, d2, d3) + bytes(d4)


def fourcc(text):
    return struct.unpack('<I', text)[0]


# Elementary streams: [parser][sample size][stream]; H.264 framing in the parser byte.
h264 = read('tiny.h264')
units = nal_units(h264)
put('stream_parsers', 'h264_annexb', bytes([0, 0]) + h264)
put('stream_parsers', 'h264_annexb_cut', bytes([0, 97]) + h264)
put('stream_parsers', 'h264_length4', bytes([24, 0]) + b''.join(struct.pack('>I', len(u)) + u for u in units))
put('stream_parsers', 'h264_length2', bytes([12, 150]) + b''.join(struct.pack('>H', len(u)) + u for u in units))
put('stream_parsers', 'mpeg4_video', bytes([1, 0]) + read('tiny.m4v'))
put('stream_parsers', 'mpeg4_video_cut', bytes([1, 61]) + read('tiny.m4v'))
m2v = read('tiny.m2v')
put('stream_parsers', 'mpeg2_video', bytes([2, 0]) + m2v)
sequence = m2v[:m2v.find(b'\x00\x00\x01\xb8')]
put('stream_parsers', 'mpeg1_video_header_from_format',
    bytes([2 | 0x80, 113, len(sequence)]) + sequence + read('tiny.m1v'))
put('stream_parsers', 'mpeg_audio_layer2', bytes([3, 0]) + read('tiny.mp2'))
put('stream_parsers', 'mpeg_audio_layer3_cut', bytes([3, 77]) + read('tiny.mp3'))
put('stream_parsers', 'ac3', bytes([4, 0]) + read('tiny.ac3'))
put('stream_parsers', 'ac3_cut', bytes([4, 200]) + read('tiny.ac3'))
put('stream_parsers', 'adts', bytes([5, 0]) + read('tiny.aac'))
put('stream_parsers', 'adts_cut', bytes([5, 33]) + read('tiny.aac'))

# G.726: [output + 3 * (bits - 2)][call size][codes].
for rate, bits in ((16, 2), (24, 3), (32, 4), (40, 5)):
    put('g726_decoder', f'linear_{rate}k', bytes([2 + 3 * (bits - 2), 0]) + read(f'g726_{rate}.bin'))
put('g726_decoder', 'ulaw_32k_cut', bytes([6, 37]) + read('g726_32.bin'))
put('g726_decoder', 'alaw_24k_cut', bytes([4, 160]) + read('g726_24.bin'))


# Camera bodies: [receive size][boundary length][boundary][body].
def part(ctype, payload, length=True, eol=b'\r\n', delimiter=b'--myboundary'):
    head = delimiter + eol + b'Content-Type: ' + ctype + eol
    if length:
        head += b'Content-Length: ' + str(len(payload)).encode() + eol
    return head + eol + payload + eol


put('camera_multipart', 'ffmpeg_mpjpeg', bytes([0, 6]) + b'ffmpeg' + read('cam_ffmpeg.mjpg'))
put('camera_multipart', 'ffmpeg_mpjpeg_cut', bytes([211, 6]) + b'ffmpeg' + read('cam_ffmpeg.mjpg'))
put('camera_multipart', 'default_boundary', bytes([0, 0]) + read('cam_default.mjpg'))
body = (part(b'video/h264', h264[:700]) + part(b'audio/32kadpcm', read('g726_32.bin')[:320]) +
        part(b'audio/PCMU', bytes(range(0, 256, 2)), False) + part(b'video/mpeg4', read('tiny.m4v')[:400]) +
        b'--myboundary')
put('camera_multipart', 'h264_g726_pcmu_mpeg4', bytes([0, 0]) + body)
jpeg = read('cam_default.mjpg')
jpeg = jpeg[jpeg.find(b'\xff\xd8'):]
put('camera_multipart', 'lf_quoted_boundary',
    bytes([64, 12]) + b'"frameb"; x=' + part(b'image/jpeg', jpeg[:500], True, b'\n', b'--frameb') + b'--frameb')


# Media types: [handler][major][subtype][format type][sample size, 2 bytes][format block].
def wave(tag, channels, rate, average, extra=b''):
    return struct.pack('<HHIIHHH', tag, channels, rate, average, channels * 2, 16, len(extra)) + extra


def video_info(width, height, compression, avg_time=400000, bit_rate=0, head=48, extra=b''):
    block = bytearray(head)
    struct.pack_into('<I', block, 32, bit_rate)
    struct.pack_into('<q', block, 40, avg_time)
    return bytes(block) + struct.pack('<IiiHHIIiiII', 40 + len(extra), width, height, 1, 24, compression, 0, 0,
                                      0, 0, 0) + extra


def media_type(handler, major, subtype, format_type, block):
    return bytes([handler, major, subtype, format_type]) + struct.pack('<H', 0) + block


adts = read('tiny.aac')
profile, rate_index = (adts[2] >> 6) + 1, (adts[2] >> 2) & 0xF
channels = ((adts[2] & 1) << 2) | (adts[3] >> 6)
config = bytes([(profile << 3) | (rate_index >> 1), ((rate_index & 1) << 7) | (channels << 3)])
put('payload_format', 'aac_wave', media_type(2, 1, 10, 4, wave(0xFF, channels, 16000, 2000, config)))
put('payload_format', 'ac3_wave', media_type(1, 1, 6, 4, wave(0x2000, 1, 48000, 8000)))
put('payload_format', 'mpeg_audio_wave', media_type(0, 1, 8, 4, wave(0x50, 1, 32000, 4000, bytes(22))))
put('payload_format', 'mp3_wave', media_type(0, 1, 0xF0, 4, b'\x55\x00\x00\x00' + wave(0x55, 1, 8000, 1000, bytes(12))))
mpeg2 = bytearray(video_info(64, 48, 0, head=72)) + struct.pack('<IIIII', 0, len(sequence), 4, 8, 0) + sequence
put('payload_format', 'mpeg2_video_info', media_type(3, 0, 5, 3, bytes(mpeg2)))
m1v = read('tiny.m1v')
sequence1 = m1v[:m1v.find(b'\x00\x00\x01\xb8')]
put('payload_format', 'mpeg1_video_info',
    media_type(3, 2, 4, 2, video_info(64, 48, 0) + struct.pack('<II', 0, len(sequence1)) + sequence1))
parameter_sets = [u for u in units if u[0] & 0x1F in (7, 8)]
avc = b''.join(struct.pack('>H', len(u)) + u for u in parameter_sets)
avc1 = bytearray(video_info(64, 48, fourcc(b'avc1'), head=72)) + struct.pack('<IIIII', 0, len(avc), 100, 30, 4) + avc
put('payload_format', 'avc1_mpeg2_video_info', media_type(4, 0, 12, 3, bytes(avc1)))
annexb = b''.join(b'\x00\x00\x00\x01' + u for u in parameter_sets)
put('payload_format', 'h264_video_info_annexb',
    media_type(4, 0, 11, 0, video_info(64, 48, fourcc(b'H264'), 400000, 256000, 48, annexb)))
put('payload_format', 'h264_video_info2_negative_height',
    media_type(4, 0, 7, 1, video_info(64, -48, fourcc(b'H264'), 0, 0, 72)))
m4v = read('tiny.m4v')
put('payload_format', 'mpeg4_video_info_vol',
    media_type(5, 0, 14, 0, video_info(64, 48, fourcc(b'mp4v'), extra=m4v[:m4v.find(b'\x00\x00\x01\xb6')])))
put('payload_format', 'xvid_no_format', media_type(5, 0, 13, 0xEF, b''))

# The virtual camera's mapping with a media type block (YUY2 VIDEOINFOHEADER) before its slots.
mapping = read(f'{FUZZ}/mirrorcam_mapping/corpus/writer_running_3x48')
yuy2_format = bytes(48) + struct.pack('<IiiHHIIiiII', 40, 4, 3, 1, 16, 0x32595559, 24, 0, 0, 0, 0)
record = (guid(0x73646976, 0, 0x10, [0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71]) +
          guid(0x32595559, 0, 0x10, [0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71]) + struct.pack('<iiI', 1, 0, 24) +
          guid(0x05589F80, 0xC356, 0x11CE, [0xBF, 1, 0, 0xAA, 0, 0x55, 0x59, 0x5A]) +
          struct.pack('<III', 0, len(yuy2_format), 0) + yuy2_format)
header = bytearray(mapping[:40])
struct.pack_into('<H', header, 32, len(record))
put('mirrorcam_mapping', 'writer_with_type_block', bytes(header) + record + mapping[40:])

# A store edited by hand: every value type and escape.
put('registry_text', 'hand_edited_every_type', (
    '; HKEY_CURRENT_USER: hand edited, every type, every escape\n; generation 12\n\n[]\n@ = sz:"root value"\n\n'
    '[Software]\n\n[Software\\Vendor]\n\n[Software\\Vendor\\Product%u005cSub]\n'
    '"Path" = expand_sz:"%HOME%\\\\bin\\tand \\"quotes\\"\\n\\x01\\ud800"\n"List" = multi_sz:"a","","b"\n'
    '"Big" = qword:0000000100000002\n"Odd" = hex(7):61,00,00\n"Bin" = hex:\n"\u00e9t\u00e9" = dword:0000002a\n\n'
    '[Software\\Empty]\n').encode())


# RTCP: what ffmpeg sends as an RTP sender, and a listener's compound report: [length][packet]...
sink = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sink.bind(('127.0.0.1', 5005))
sink.settimeout(8)
rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
rtp.bind(('127.0.0.1', 5004))
sender = subprocess.Popen(['ffmpeg', '-loglevel', 'quiet', '-re', '-f', 'lavfi', '-i', 'sine=sample_rate=8000', '-t', '6',
                           '-c:a', 'pcm_mulaw', '-f', 'rtp', 'rtp://127.0.0.1:5004?rtcpport=5005'],
                          stdout=subprocess.DEVNULL)
reports = []
try:
    while len(reports) < 2:
        reports.append(sink.recvfrom(2048)[0])
except OSError:
    pass
sender.wait()
for i, packet in enumerate(reports):
    put('rtcp_packet', f'ffmpeg_sender_report_{i}', bytes([len(packet)]) + packet)
ssrc = struct.unpack('>I', reports[0][4:8])[0]
rr = struct.pack('>BBHI', 0x81, 201, 7, 0x1234ABCD) + struct.pack('>IIIIII', ssrc, (3 << 24) | 5, 1000, 20, 0x11223344, 655)
cname = b'listener@127.0.0.1'
item = bytes([1, len(cname)]) + cname + b'\0'
while (4 + len(item)) % 4:
    item += b'\0'
sdes = struct.pack('>BBHI', 0x81, 202, (4 + len(item)) // 4, 0x1234ABCD) + item
bye = struct.pack('>BBHI', 0x81, 203, 1, 0x1234ABCD)
put('rtcp_packet', 'receiver_report_then_bye',
    bytes([len(rr + sdes)]) + rr + sdes + bytes([len(bye)]) + bye + bytes([len(reports[0])]) + reports[0])

# RTSP: the requests ffprobe sends, answered by a stand-in server with one session "cam".
SDP = ('v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=media\r\nc=IN IP4 239.255.42.42/1\r\nt=0 0\r\na=control:*\r\n'
       'm=video 6666 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n'
       'a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0LAHg==,aM4=\r\na=control:track1\r\n'
       'm=audio 6668 RTP/AVP 97\r\na=rtpmap:97 AC3/48000\r\na=control:track2\r\n').encode()


def rtsp_server(listener, log):
    connection, _ = listener.accept()
    connection.settimeout(5)
    pending = b''
    try:
        while True:
            data = connection.recv(4096)
            if not data:
                break
            pending += data
            while b'\r\n\r\n' in pending:
                end = pending.index(b'\r\n\r\n') + 4
                request, pending = pending[:end], pending[end:]
                log.append(request)
                lines = request.split(b'\r\n')
                method = lines[0].split(b' ')[0]
                cseq = next(l for l in lines if l.lower().startswith(b'cseq')).split(b':')[1].strip()
                answer = b'RTSP/1.0 200 OK\r\nCSeq: ' + cseq + b'\r\n'
                if method == b'OPTIONS':
                    answer += b'Public: OPTIONS, DESCRIBE, SETUP, TEARDOWN, PLAY, PAUSE, GET_PARAMETER\r\n\r\n'
                elif method == b'DESCRIBE':
                    answer += (b'Content-Base: rtsp://127.0.0.1:8554/cam/\r\nContent-Type: application/sdp\r\n'
                               b'Content-Length: %d\r\n\r\n' % len(SDP) + SDP)
                elif method == b'SETUP':
                    transport = next(l for l in lines if l.lower().startswith(b'transport')).split(b':', 1)[1].strip()
                    answer += b'Session: 12345678;timeout=65\r\nTransport: ' + transport + b'\r\n\r\n'
                else:
                    answer += b'Session: 12345678\r\n\r\n'
                connection.sendall(answer)
    except OSError:
        pass
    connection.close()


for name, transport in (('ffprobe_udp_multicast', 'udp_multicast'), ('ffprobe_tcp', 'tcp'), ('ffprobe_udp', 'udp')):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(('127.0.0.1', 8554))
    listener.listen(1)
    listener.settimeout(15)
    log = []
    server = threading.Thread(target=rtsp_server, args=(listener, log))
    server.start()
    subprocess.run(['timeout', '8', 'ffprobe', '-loglevel', 'quiet', '-rtsp_transport', transport, '-timeout', '2000000',
                    'rtsp://127.0.0.1:8554/cam'])
    server.join()
    listener.close()
    put('rtsp_request', name, b''.join(log))
put('rtsp_request', 'parameters_with_body',
    b'SET_PARAMETER rtsp://127.0.0.1:8554/cam RTSP/1.0\r\nCSeq: 7\r\nContent-Type: text/parameters\r\n'
    b'Content-Length: 15\r\n\r\nbarparam: 1234\nGET_PARAMETER rtsp://127.0.0.1:8554/cam RTSP/1.0\r\nCSeq: 8\r\n\r\n')


# HTTP: answers of Python's server and of ffmpeg's as a camera: [client choices][answer].
def fetch(port, path, limit=3000):
    for _ in range(50):
        try:
            connection = socket.create_connection(('127.0.0.1', port))
            break
        except OSError:
            time.sleep(0.1)
    connection.sendall(b'GET ' + path + b' HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: fuzz\r\n\r\n')
    connection.settimeout(3)
    answer = b''
    try:
        while len(answer) < limit:
            data = connection.recv(4096)
            if not data:
                break
            answer += data
    except OSError:
        pass
    connection.close()
    return answer[:limit]


web = subprocess.Popen(['python3', '-m', 'http.server', '8765', '--bind', '127.0.0.1', '--directory', 'www'],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
time.sleep(1)
put('wininet_response', 'python_jpeg', b'\x00' + fetch(8765, b'/color.jpg'))
put('wininet_response', 'python_not_found', b'\x00' + fetch(8765, b'/missing'))
put('wininet_response', 'python_redirect_folder', b'\x00' + fetch(8765, b'/sub'))
web.kill()
camera = subprocess.Popen(['ffmpeg', '-loglevel', 'quiet', '-re', '-f', 'lavfi', '-i', 'testsrc=size=32x24:rate=5', '-t', '3',
                           '-c:v', 'mjpeg', '-q:v', '25', '-f', 'mpjpeg', '-listen', '1', 'http://127.0.0.1:8766/cam.mjpg'])
time.sleep(0.5)
put('wininet_response', 'ffmpeg_mpjpeg_stream', bytes([20]) + fetch(8766, b'/cam.mjpg', 2500))
camera.kill()
put('wininet_response', 'basic_challenge',
    b'\x01HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm="camera"\r\nContent-Length: 0\r\n\r\n')
put('wininet_response', 'chunked_trailer',
    b'\x08HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=myboundary\r\n'
    b'Transfer-Encoding: chunked\r\nX-Note: chunk extensions and a trailer\r\n\r\n5;ext=1\r\nhello\r\n0\r\n'
    b'X-Trailer: yes\r\n\r\n')
# The same answers to the camera's own client (top bit), once as a whole GET, once as a probe.
put('wininet_response', 'camera_client_get_python_jpeg',
    b'\x80' + read(f'{FUZZ}/wininet_response/corpus/python_jpeg')[1:])
put('wininet_response', 'camera_client_probe_ffmpeg_stream',
    b'\xc1' + read(f'{FUZZ}/wininet_response/corpus/ffmpeg_mpjpeg_stream')[1:])
