// The first-run guide over the main window: trust the root certificate, capture a first request,
// then work. Completing or skipping it is remembered in the preference store.
import { Button, Flex, Heading, Text } from "@radix-ui/themes";
import { lazy, Suspense, useEffect, useState } from "react";
import { useLocation } from "react-router-dom";
import { hasCompletedMainOnboarding, setMainOnboardingCompleted, STEP_TITLES } from "./onboardingModel";
import "./onboarding.css";

// Every window mounts the gate; only a first run on the main route loads the steps.
const CertificateStep = lazy(() => import("./CertificateStep").then((m) => ({ default: m.CertificateStep })));
const CaptureStep = lazy(() => import("./CaptureStep").then((m) => ({ default: m.CaptureStep })));

type Step = 1 | 2 | 3;

function StepBar({ step }: { step: Step }) {
  return (
    <Flex gap="4" data-testid="onboarding-steps">
      {STEP_TITLES.map((title, index) => {
        const number = index + 1;
        return (
          <Flex key={title} gap="2" align="center" className="onboarding-step" data-current={number === step}>
            <span className="onboarding-step-number">{number < step ? "✓" : number}</span>
            <Text size="2">{title}</Text>
          </Flex>
        );
      })}
    </Flex>
  );
}

export function OnboardingGate() {
  const { pathname } = useLocation();
  const onMain = pathname === "/";
  const [open, setOpen] = useState(false);
  const [step, setStep] = useState<Step>(1);

  useEffect(() => {
    if (!onMain) {
      setOpen(false);
      return;
    }
    let live = true;
    hasCompletedMainOnboarding()
      .catch((error: unknown) => {
        console.error("读取引导状态失败:", error);
        return false;
      })
      .then((done) => {
        if (!live) return;
        setStep(1);
        setOpen(!done);
      });
    return () => {
      live = false;
    };
  }, [onMain]);

  const complete = async () => {
    try {
      await setMainOnboardingCompleted(true);
    } catch (error) {
      console.error("保存引导状态失败:", error);
    }
    setOpen(false);
  };

  if (!onMain || !open) return null;
  return (
    <div className="onboarding-gate drag-region" data-testid="onboarding-gate">
      <Flex direction="column" gap="4" className="onboarding-panel" data-no-drag="true">
        <Flex justify="between" align="start">
          <Flex direction="column" gap="1">
            <Text size="2" color="gray">
              Kestrow Setup
            </Text>
            <Heading size="6">在开始之前，先完成一次真实抓包</Heading>
          </Flex>
          <Button variant="ghost" data-testid="onboarding-skip" onClick={() => void complete()}>
            跳过设置
          </Button>
        </Flex>
        <StepBar step={step} />
        <Suspense fallback={null}>
          {step === 1 && <CertificateStep onNext={() => setStep(2)} />}
          {step === 2 && <CaptureStep onNext={() => setStep(3)} />}
        </Suspense>
        {step === 3 && (
          <Flex direction="column" gap="3" data-testid="onboarding-step-3">
            <Text color="green">Setup complete</Text>
            <Heading size="5">你已经可以开始检查流量了</Heading>
            <Button data-testid="onboarding-finish" onClick={() => void complete()}>
              进入 Kestrow
            </Button>
          </Flex>
        )}
      </Flex>
    </div>
  );
}
