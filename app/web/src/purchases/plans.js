// The plan lists of the Yselle and Pennith pickers: link.checkout.plans of the showcase items
// "yselle" and "pennith" (an empty list when the item or the field is absent).
import { state } from '../shell/state.js';

function showcasePlans(id) {
  const item = (state.catalog?.showcase ?? []).find((s) => s?.id === id);
  const plans = item?.link?.checkout?.plans;
  return Array.isArray(plans) ? plans : [];
}

export const yselPlanList = () => showcasePlans('yselle');
export const pennithPlanList = () => showcasePlans('pennith');
