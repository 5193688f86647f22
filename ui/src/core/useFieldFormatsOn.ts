// The field-format switch as the components under the frame read it.

import { createContext, useContext } from 'react';

export const FieldFormatsContext = createContext(true);
export const useFieldFormatsOn = () => useContext(FieldFormatsContext);
