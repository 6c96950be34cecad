// A media sample double for tests and benchmarks that hand frames to a
// renderer without a graph.
#pragma once
#include <windows.h>
#include <dshow.h>

// A sample over caller-owned bytes. Not reference counted: it lives on the
// stack of the test that uses it.
class FakeSample : public IMediaSample {
public:
    FakeSample(BYTE* data, LONG size) : data_(data), size_(size), actual_(size) {}
    void FailPointer(bool fail) { failPointer_ = fail; }
    void SetLength(LONG actual) { actual_ = actual; }
    // Stamped from here on; unstamped until then.
    void SetTimes(REFERENCE_TIME start, REFERENCE_TIME end) {
        timed_ = true;
        start_ = start;
        end_ = end;
    }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetPointer(BYTE** ppBuffer) override;
    STDMETHODIMP_(LONG) GetSize() override { return size_; }
    STDMETHODIMP GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override {
        if (!timed_)
            return VFW_E_SAMPLE_TIME_NOT_SET;
        *start = start_;
        *end = end_;
        return S_OK;
    }
    STDMETHODIMP SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return S_OK; }
    STDMETHODIMP IsSyncPoint() override { return S_OK; }
    STDMETHODIMP SetSyncPoint(BOOL) override { return S_OK; }
    STDMETHODIMP IsPreroll() override { return S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL) override { return S_OK; }
    STDMETHODIMP_(LONG) GetActualDataLength() override { return actual_; }
    STDMETHODIMP SetActualDataLength(LONG actual) override;
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** ppMediaType) override;
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP IsDiscontinuity() override { return S_FALSE; }
    STDMETHODIMP SetDiscontinuity(BOOL) override { return S_OK; }
    STDMETHODIMP GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
    STDMETHODIMP SetMediaTime(LONGLONG*, LONGLONG*) override { return S_OK; }

private:
    BYTE* data_;
    LONG size_;
    LONG actual_;
    bool failPointer_ = false;
    bool timed_ = false;
    REFERENCE_TIME start_ = 0;
    REFERENCE_TIME end_ = 0;
};
